// The C library's iconv(3) through the gconv adapter ("EUC-KR-KSX1001",
// steps to and from the C library's internal form) beside the C library's own
// "EUC-KR", on the corpora of icv_bench: writing from UCS-2BE, and reading
// the same text back to UTF-8 and to UCS-2BE.
//
// The repertoire is the set of BMP characters that both map exactly to the
// same bytes; the corpora are drawn from it, both outputs are checked to be
// identical, then each round times one whole-corpus call (and a flush) of
// each, interleaved, and the table shows medians over the rounds and the
// median of the per-round ratios.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "corpus.h"

namespace {

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "gconv_bench: %s\n", what.c_str());
    std::exit(1);
}

class converter {
  public:
    explicit converter(const char *to, const char *from = "UCS-2BE")
        : to_(std::string(to) == "UCS-2BE" || std::string(to) == "UTF-8" ? from : to),
          cd_(iconv_open(to, from)) {
        if (cd_ == iconv_t(-1))
            die(std::string("iconv_open(") + to + ", " + from + "): " + strerror(errno));
    }
    ~converter() { iconv_close(cd_); }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    const char *name() const { return to_; }

    // Output bytes, or -1 when the call failed, left input or converted
    // something inexactly.
    long convert(const unsigned char *in, size_t n, unsigned char *out, size_t cap) {
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t il = n, ol = cap;
        if (iconv(cd_, &ip, &il, &op, &ol) != 0 || il != 0) return -1;
        if (iconv(cd_, nullptr, nullptr, &op, &ol) != 0) return -1;
        return long(cap - ol);
    }

  private:
    const char *to_;
    iconv_t cd_;
};

bench::repertoire shared_repertoire(converter &a, converter &b) {
    bench::repertoire rep;
    for (uint32_t c = 1; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c >= 0xFFFE) continue;
        const unsigned char in[2] = {uint8_t(c >> 8), uint8_t(c)};
        unsigned char oa[8], ob[8];
        const long na = a.convert(in, 2, oa, sizeof oa);
        const long nb = b.convert(in, 2, ob, sizeof ob);
        if (na > 0 && na == nb && memcmp(oa, ob, size_t(na)) == 0 && (oa[0] != '?' || c == '?'))
            rep.add(uint16_t(c), uint8_t(na));
    }
    rep.finish();
    return rep;
}

double seconds_of(converter &c, const bench::corpus &corpus, std::vector<unsigned char> &out) {
    const auto t0 = std::chrono::steady_clock::now();
    const long n = c.convert(corpus.ucs2be.data(), corpus.ucs2be.size(), out.data(), out.size());
    const auto t1 = std::chrono::steady_clock::now();
    if (n != long(corpus.euc_bytes)) die(std::string(c.name()) + " failed on " + corpus.name);
    return std::chrono::duration<double>(t1 - t0).count();
}

// One whole-text call and a flush; the output length, checked.
double seconds_of(converter &c, const std::vector<unsigned char> &in, size_t want,
                  std::vector<unsigned char> &out, const std::string &corpus) {
    const auto t0 = std::chrono::steady_clock::now();
    const long n = c.convert(in.data(), in.size(), out.data(), out.size());
    const auto t1 = std::chrono::steady_clock::now();
    if (n != long(want)) die(std::string(c.name()) + " failed reading " + corpus);
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    std::string gconv_dir = ICV_BENCH_GCONV_DIR;
    int rounds = 9;
    double mib = 4;
    std::string catalogue_dir = "/usr/share/locale/ko/LC_MESSAGES";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--gconv-dir")
            gconv_dir = value();
        else if (a == "--rounds")
            rounds = std::max(1, atoi(value().c_str()));
        else if (a == "--mib")
            mib = atof(value().c_str());
        else if (a == "--catalogue-dir")
            catalogue_dir = value();
        else
            die("usage: gconv_bench [--gconv-dir DIR] [--rounds N] [--mib X] "
                "[--catalogue-dir DIR|none]");
    }
    const std::string &path = gconv_dir;
    if (setenv("GCONV_PATH", path.c_str(), 1) != 0) die("setenv");
    converter peer("EUC-KR");
    converter adapter("EUC-KR-KSX1001");
    const bench::repertoire rep = shared_repertoire(adapter, peer);
    std::printf("GCONV_PATH=%s; repertoire %zu characters (%zu hangul, %zu hanja, %zu symbols)\n",
                path.c_str(), rep.hangul.size() + rep.hanja.size() + rep.symbols.size() + 127,
                rep.hangul.size(), rep.hanja.size(), rep.symbols.size());

    const size_t units = size_t(mib * 1024 * 1024 / 2);
    const uint64_t seed = 20240607;
    std::vector<bench::corpus> corpora;
    corpora.push_back(bench::make_realistic(rep, units, seed));
    corpora.push_back(bench::make_hangul_only(rep, units, seed + 1));
    corpora.push_back(bench::make_ksx1001_uniform(rep, units, seed + 2));
    corpora.push_back(bench::make_ascii(rep, units, seed + 3));
    if (catalogue_dir != "none") {
        bench::corpus c;
        if (bench::make_catalogue(rep, catalogue_dir, units, c)) corpora.push_back(std::move(c));
    }

    // Both write the same bytes before anything is timed.
    for (const bench::corpus &c : corpora) {
        std::vector<unsigned char> a(c.euc_bytes + 16), b(c.euc_bytes + 16);
        const long na = adapter.convert(c.ucs2be.data(), c.ucs2be.size(), a.data(), a.size());
        const long nb = peer.convert(c.ucs2be.data(), c.ucs2be.size(), b.data(), b.size());
        if (na != long(c.euc_bytes) || nb != na || memcmp(a.data(), b.data(), size_t(na)) != 0)
            die("the two conversions differ on the " + c.name + " corpus");
    }

    std::printf(
        "\nMiB/s of UCS-2BE input, median of %d rounds; ratio: median of per-round ratios\n",
        rounds);
    std::printf("%-10s | %16s %16s | %s\n", "corpus", "ours (adapter)", "glibc EUC-KR",
                "ours/glibc");
    int met = 0, korean = 0;
    for (const bench::corpus &c : corpora) {
        std::vector<unsigned char> out(c.euc_bytes + 16);
        std::vector<double> ta, tb, ratio;
        seconds_of(adapter, c, out);  // warm-up
        seconds_of(peer, c, out);
        for (int r = 0; r < rounds; ++r) {
            const bool adapter_first = r % 2 == 0;
            const double x = adapter_first ? seconds_of(adapter, c, out) : 0;
            const double y = seconds_of(peer, c, out);
            const double a = adapter_first ? x : seconds_of(adapter, c, out);
            ta.push_back(a);
            tb.push_back(y);
            ratio.push_back(y / a);
        }
        const double size_mib = double(c.ucs2be.size()) / (1024 * 1024);
        const double q = median(ratio);
        const bool is_korean = c.name != "ascii";
        if (is_korean) {
            ++korean;
            met += q >= 5.0;
        }
        std::printf("%-10s | %16.1f %16.1f | %6.2f%s\n", c.name.c_str(), size_mib / median(ta),
                    size_mib / median(tb), q,
                    is_korean ? (q >= 5.0 ? "  target >= 5 met" : "  target >= 5 MISSED") : "");
    }
    std::printf("\nKorean corpora at least 5x the C library's EUC-KR: %d of %d\n", met, korean);

    // Reading: the EUC-KR text of each corpus back to UTF-8 and to UCS-2BE,
    // both readers checked to write the same bytes first.
    struct target {
        const char *name;
        double goal;
    };
    for (const target t : {target{"UTF-8", 1.6}, target{"UCS-2BE", 2.5}}) {
        converter ours(t.name, "EUC-KR-KSX1001");
        converter theirs(t.name, "EUC-KR");
        std::printf("\nReading to %s: MiB/s of EUC-KR input, median of %d rounds\n", t.name,
                    rounds);
        std::printf("%-10s | %16s %16s | %s\n", "corpus", "ours (adapter)", "glibc EUC-KR",
                    "ours/glibc");
        int read_met = 0, read_korean = 0;
        for (const bench::corpus &c : corpora) {
            std::vector<unsigned char> euc(c.euc_bytes + 16);
            const long n = peer.convert(c.ucs2be.data(), c.ucs2be.size(), euc.data(), euc.size());
            euc.resize(size_t(n));
            std::vector<unsigned char> a(euc.size() * 4 + 16), b(a.size());
            const long na = ours.convert(euc.data(), euc.size(), a.data(), a.size());
            const long nb = theirs.convert(euc.data(), euc.size(), b.data(), b.size());
            if (na < 0 || na != nb || memcmp(a.data(), b.data(), size_t(na)) != 0)
                die("the two readers differ on the " + c.name + " corpus");
            std::vector<double> ta, tb, ratio;
            for (int r = 0; r < rounds; ++r) {
                const bool ours_first = r % 2 == 0;
                const double x = ours_first ? seconds_of(ours, euc, size_t(na), a, c.name) : 0;
                const double y = seconds_of(theirs, euc, size_t(na), b, c.name);
                const double z = ours_first ? x : seconds_of(ours, euc, size_t(na), a, c.name);
                ta.push_back(z);
                tb.push_back(y);
                ratio.push_back(y / z);
            }
            const double size_mib = double(euc.size()) / (1024 * 1024);
            const double q = median(ratio);
            const bool is_korean = c.name != "ascii";
            if (is_korean) {
                ++read_korean;
                read_met += q >= t.goal;
            }
            std::printf("%-10s | %16.1f %16.1f | %6.2f%s\n", c.name.c_str(), size_mib / median(ta),
                        size_mib / median(tb), q,
                        is_korean ? (q >= t.goal ? "  goal met" : "  goal MISSED") : "");
        }
        std::printf("Korean corpora at least %.1fx the C library's EUC-KR: %d of %d\n", t.goal,
                    read_met, read_korean);
    }
    return 0;
}
