// Decoding side by side: EUC-KR%UCS-2BE.so against the C library's
// iconv("UCS-2BE", "EUC-KR") and ICU's "EUC-KR" converter (ucnv_toUnicode into
// UChars, then swapped to big-endian bytes, the swap timed), on the same
// EUC-KR buffers. Every converter's output is compared before timing.
//
// Usage: decode_bench [--module PATH] [--rounds N] [--mib X]
#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encodings/KS_X_1001_euc2uni_table.h"
#include "generic_iconv/generic_iconv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- corpora ------------------------------------------------------------------

// Generated EUC-KR text: hangul words drawn by a Zipf law over the 2,350
// syllables (seeded permutation), ASCII words and spaces, a little hanja; or
// hangul only, or every two-byte code uniformly, or ASCII only.
Bytes make_corpus(const std::string &kind, size_t size, unsigned seed) {
    // The standard fixes this engine's number sequence but leaves shuffle and the distributions to
    // the library, so the same seed repeats a corpus just within one library implementation.
    std::mt19937 rng(seed);
    std::vector<uint32_t> hangul, hanja, all;
    for (const auto &e : icv::euc2uni_full_tbl) {
        // e[0] is the EUC-KR code. The hangul range ends at row 0xC8 and hanja start at row 0xCA,
        // so row 0xC9 falls in neither group, and symbols reach just the full list.
        all.push_back(e[0]);
        if (e[0] >= 0xB0A1 && e[0] <= 0xC8FE) hangul.push_back(e[0]);
        if (e[0] >= 0xCAA1) hanja.push_back(e[0]);
    }
    // The shared repertoire: not the filler (which opens a make-up form here),
    // not row 0xC9 (the C library and ICU refuse it), not the euro and
    // registered signs of row 0xA2 (ICU refuses them).
    std::erase_if(all, [](uint32_t c) {
        // The shift leaves the lead byte, so 0xC9A1 gives 0xC9 and its whole row goes. Filtering
        // all is enough: these codes lie outside the ranges that filled hangul and hanja.
        return c == 0xA4D4 || (c >> 8) == 0xC9 || c == 0xA2E6 || c == 0xA2E7;
    });
    // Without the shuffle the lowest codes would be the most frequent, since the weights below
    // depend on position: 1, 1/2, 1/3 and so on.
    std::shuffle(hangul.begin(), hangul.end(), rng);
    std::vector<double> weights(hangul.size());
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / double(i + 1);
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    std::uniform_int_distribution<int> len(1, 5), letter('a', 'z'), pct(0, 99);
    Bytes out;
    const auto two = [&out](uint32_t code) {
        out.push_back(uint8_t(code >> 8));
        out.push_back(uint8_t(code));
    };
    // Size is tested between words or codes, so a two-byte code is not cut in half and the result
    // may run past size: by at most 10 bytes for realistic text, when five syllables and a
    // separator are added at size - 1.
    while (out.size() < size) {
        if (kind == "ascii") {
            for (int i = len(rng) + 2; i > 0; --i) out.push_back(uint8_t(letter(rng)));
            out.push_back(pct(rng) < 10 ? '\n' : ' ');
        } else if (kind == "ksx1001") {
            two(all[rng() % all.size()]);
        } else if (kind == "hangul") {
            two(hangul[zipf(rng)]);
        } else {  // realistic
            // Of 100 draws, 0 to 69 give a word of one to five syllables, 70 to 94 one of two to
            // six letters, and 95 to 99 a single hanja.
            const int p = pct(rng);
            if (p < 70) {
                for (int i = len(rng); i > 0; --i) two(hangul[zipf(rng)]);
            } else if (p < 95) {
                for (int i = len(rng) + 1; i > 0; --i) out.push_back(uint8_t(letter(rng)));
            } else {
                two(hanja[rng() % hanja.size()]);
            }
            out.push_back(pct(rng) < 5 ? '\n' : ' ');
        }
    }
    return out;
}

// ---- converters -----------------------------------------------------------------

constexpr size_t FAILED = size_t(-1);

// Calls the module's exported functions directly. The library stays loaded until the process ends,
// so the three pointers and cd remain usable.
struct Ours {
    decltype(&_icv_open) open;
    decltype(&_icv_iconv) iconv;
    decltype(&_icv_close) close;
    iconv_state *cd;
    explicit Ours(const char *path) {
        void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            fprintf(stderr, "decode_bench: %s\n", dlerror());
            exit(2);
        }
        open = reinterpret_cast<decltype(open)>(dlsym(h, "_icv_open"));
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(h, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(h, "_icv_close"));
        // The module's own _icv_open ignores both names, because its pair is fixed at build time.
        cd = open(nullptr, nullptr);
    }
    size_t run(const Bytes &in, Bytes &out) {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
        char *op = reinterpret_cast<char *>(out.data());
        size_t il = in.size(), ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == FAILED || il != 0) return FAILED;
        if (iconv(cd, nullptr, nullptr, &op, &ol) == FAILED) return FAILED;
        return out.size() - ol;
    }
};

struct Libc {
    iconv_t cd = iconv_open("UCS-2BE", "EUC-KR");
    size_t run(const Bytes &in, Bytes &out) {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
        char *op = reinterpret_cast<char *>(out.data());
        size_t il = in.size(), ol = out.size();
        if (::iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return FAILED;
        ::iconv(cd, nullptr, nullptr, &op, &ol);
        return out.size() - ol;
    }
};

struct Icu {
    UConverter *cnv = nullptr;
    std::vector<UChar> units;
    Icu() {
        UErrorCode err = U_ZERO_ERROR;
        cnv = ucnv_open("EUC-KR", &err);
        if (U_FAILURE(err)) exit(2);
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    size_t run(const Bytes &in, Bytes &out) {
        // A byte of EUC-KR yields at most one UChar, and one more leaves room for the terminator.
        // main's untimed run grows the vector, so the timed runs on that corpus allocate nothing
        // here.
        units.resize(in.size() + 1);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_resetToUnicode(cnv);
        const int32_t n =
            ucnv_toUChars(cnv, units.data(), int32_t(units.size()),
                          reinterpret_cast<const char *>(in.data()), int32_t(in.size()), &err);
        if (U_FAILURE(err) || size_t(n) * 2 > out.size()) return FAILED;
        unsigned char *o = out.data();
        for (int32_t i = 0; i < n; ++i) {
            o[2 * i] = uint8_t(units[i] >> 8);
            o[2 * i + 1] = uint8_t(units[i]);
        }
        return size_t(n) * 2;
    }
};

// Keeps the shortest of reps runs, the one least disturbed by other work, and divides the input
// size by it: 4 MiB in 2 ms gives 2000 MiB/s. A failed run gives 0.
template <class C>
double mib_per_s(C &c, const Bytes &in, Bytes &out, int reps) {
    double best = 1e9;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (c.run(in, out) == FAILED) return 0;
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return double(in.size()) / (1024.0 * 1024.0) / best;
}

}  // namespace

// Exit status: 0 when the targets are met, 1 when the outputs differ, 2 when the module does not
// load or ICU's converter does not open, 3 when a corpus misses its target.
int main(int argc, char **argv) {
    std::string module = ICV_BENCH_DECODER_MODULE;
    int rounds = 9;
    double mib = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--module")) module = argv[i + 1];
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--mib")) mib = atof(argv[i + 1]);
    }
    Ours ours(module.c_str());
    Libc libc;
    Icu icu;
    printf(
        "Decoding EUC-KR to UCS-2BE: MiB/s of EUC-KR input, median of %d rounds (best of 3 "
        "each)\n",
        rounds);
    printf("%-10s | %9s %9s %9s | %s\n", "corpus", "ours", "glibc", "icu", "ours/best peer");
    int missed = 0;
    for (const char *kind : {"realistic", "hangul", "ksx1001", "ascii"}) {
        const Bytes in = make_corpus(kind, size_t(mib * 1024 * 1024), 20240607);
        // ASCII doubles in size and a two-byte code keeps its size, so twice the input is the
        // upper bound.
        Bytes a(2 * in.size() + 64), b(a.size()), c(a.size());
        const size_t na = ours.run(in, a), nb = libc.run(in, b), nc = icu.run(in, c);
        if (na == FAILED || na != nb || na != nc || memcmp(a.data(), b.data(), na) != 0 ||
            memcmp(a.data(), c.data(), na) != 0) {
            fprintf(stderr, "decode_bench: %s: the converters disagree (%zu %zu %zu bytes)\n", kind,
                    na, nb, nc);
            return 1;
        }
        std::vector<double> o, g, u, ratio;
        for (int r = 0; r < rounds; ++r) {
            o.push_back(mib_per_s(ours, in, a, 3));
            g.push_back(mib_per_s(libc, in, b, 3));
            u.push_back(mib_per_s(icu, in, c, 3));
            // Each round is measured against the faster peer of that same round: 900 against 250
            // and 300 gives 3.00, which meets the target.
            ratio.push_back(o.back() / std::max(g.back(), u.back()));
        }
        // Works on a copy because it sorts; nine rounds give the element at index 4, an even count
        // the upper of the two middle ones.
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double q = median(ratio);
        missed += q < 3.0;
        printf("%-10s | %9.1f %9.1f %9.1f | %5.2f  target >= 3.00 %s\n", kind, median(o), median(g),
               median(u), q, q >= 3.0 ? "met" : "missed");
    }
    return missed == 0 ? 0 : 3;
}
