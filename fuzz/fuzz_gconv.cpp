// Conversion through the C library's iconv(3) and the gconv adapter, both
// ways. The input chooses the direction; writing, the source encoding, the
// suffixes, whether the adapter is the last step or sits in the middle of a
// chain; reading, the target encoding (straight or through the internal
// form) and the suffixes; and a seed for the sizes of the input and output
// pieces; the rest is the text.
//
// Checks: written output is valid EUC-KR (or, with //TRANSLIT, at least
// stays in EUC-KR's byte ranges); every call leaves the input and the output
// where iconv(3) says; and the piecewise run, with input handed over in
// pieces of random length and output room of random size, and a flush at
// the end, writes exactly the bytes of one call with ample room, and stops
// with the same error at the same place: a make-up form cut between pieces
// is held and read whole.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

// Sources whose decoders keep no state of their own between calls (the
// C library's UTF-16 looks for a byte-order mark only in its first call).
const char *const SOURCES[] = {"UCS-2BE", "UTF-8", "UCS-4LE", "UTF-16BE"};
const char *const SUFFIXES[] = {"", "//TRANSLIT", "//IGNORE", "//TRANSLIT//IGNORE"};
const char *const TARGETS[] = {"EUC-KR-KSX1001", "ICV-TEST-COPY"};
// Targets of reading: straight steps (UCS-2BE, UTF-8) and through the
// internal form.
const char *const READ_TARGETS[] = {"UCS-2BE", "UTF-8", "UCS-4LE", "UTF-16LE"};

// What a whole run gave: the bytes, and where and how it stopped.
struct run_result {
    std::vector<char> out;
    int error = 0;    // 0, EILSEQ or EINVAL
    size_t stop = 0;  // input offset where the run stopped
};

bool ignoring(const char *suffix) {
    return strstr(suffix, "//IGNORE") != nullptr;
}

// One iconv call; checks that the pointers moved as the counts say.
size_t checked_iconv(iconv_t cd, char **in, size_t *inleft, char **out, size_t *outleft) {
    char *const in0 = *in;
    char *const out0 = *out;
    const size_t inleft0 = *inleft;
    const size_t outleft0 = *outleft;
    const size_t r = iconv(cd, in, inleft, out, outleft);
    FUZZ_CHECK(size_t(*in - in0) == inleft0 - *inleft);
    FUZZ_CHECK(size_t(*out - out0) == outleft0 - *outleft);
    if (r == size_t(-1)) FUZZ_CHECK(errno == E2BIG || errno == EILSEQ || errno == EINVAL);
    return r;
}

// The input in pieces of random length, the output in pieces of random room.
// A piece that ends inside a character gives EINVAL, and its tail goes on to
// the next piece; under //IGNORE a call that skipped something gives EILSEQ
// and the run goes on after it, as iconv -c does.
run_result run(iconv_t cd, const std::vector<char> &text, bool ignore, std::mt19937 *rng,
               bool ample) {
    run_result res;
    std::vector<char> in(text);
    size_t done = 0;  // input consumed
    size_t room_cap = ample ? 8 * text.size() + 64 : 1 + (*rng)() % 24;
    while (true) {
        const size_t avail = in.size() - done;
        const size_t piece = ample ? avail : std::min(avail, size_t((*rng)() % 40));
        const bool whole = piece == avail;
        std::vector<char> out(room_cap + 1);
        char *ip = in.data() + done;
        size_t il = piece;
        char *op = out.data();
        size_t ol = ample ? room_cap : 1 + (*rng)() % room_cap;
        const size_t r = checked_iconv(cd, &ip, &il, &op, &ol);
        const int e = r == size_t(-1) ? errno : 0;
        res.out.insert(res.out.end(), out.data(), op);
        const size_t moved = piece - il;
        done += moved;
        if (e == 0) {
            if (whole) break;
            continue;
        }
        if (e == E2BIG) {
            if (moved == 0 && op == out.data()) room_cap *= 2;  // a character longer than the room
            continue;
        }
        if (e == EINVAL && !whole) continue;  // the rest of the character comes with more input
        if (e == EILSEQ && ignore && moved != 0) continue;
        if (e == EILSEQ && ignore && whole && il == 0) break;
        res.error = e;
        break;
    }
    res.stop = done;
    // The flush writes what the descriptor holds, in pieces of the room.
    while (res.error == 0) {
        std::vector<char> out(room_cap + 1);
        char *op = out.data();
        size_t ol = room_cap;
        const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
        res.out.insert(res.out.end(), out.data(), op);
        if (r == 0) break;
        FUZZ_CHECK(errno == E2BIG);
        room_cap *= 2;
    }
    char *op = nullptr;
    size_t ol = 0;
    FUZZ_CHECK(iconv(cd, nullptr, nullptr, &op, &ol) == 0);
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The C library reads GCONV_PATH at its first iconv_open. It unloads a
    // gconv module some time after its last descriptor is closed, and the
    // fuzzer's coverage counters in it with it; one descriptor of each step
    // held for the whole run keeps the adapter, the step after it and the
    // module loaded.
    static const bool path_set = setenv("GCONV_PATH", ICV_FUZZ_GCONV_PATH, 1) == 0;
    static const iconv_t held[] = {
        iconv_open("EUC-KR-KSX1001", "UTF-8"), iconv_open("ICV-TEST-COPY", "UTF-8"),
        iconv_open("UCS-2BE", "EUC-KR-KSX1001"), iconv_open("UTF-8", "EUC-KR-KSX1001"),
        iconv_open("UCS-4LE", "EUC-KR-KSX1001")};
    FUZZ_CHECK(path_set);
    for (iconv_t h : held) FUZZ_CHECK(h != reinterpret_cast<iconv_t>(-1));
    if (size < 2) return 0;
    const bool reading = (data[0] & 0x20) != 0;
    const char *from = reading ? "EUC-KR-KSX1001" : SOURCES[data[0] & 3];
    const char *suffix = SUFFIXES[data[0] >> 2 & 3];
    const char *to = reading ? READ_TARGETS[data[0] & 3] : TARGETS[data[0] >> 4 & 1];
    const std::vector<char> text(data + 2, data + size);

    const std::string target = std::string(to) + suffix;
    iconv_t cd = iconv_open(target.c_str(), from);
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    std::mt19937 rng(data[1]);
    const bool ignore = ignoring(suffix);
    const run_result whole = run(cd, text, ignore, &rng, true);
    const run_result pieces = run(cd, text, ignore, &rng, false);
    iconv_close(cd);

    FUZZ_CHECK(pieces.out == whole.out);
    FUZZ_CHECK(pieces.error == whole.error);
    FUZZ_CHECK(pieces.stop == whole.stop);
    if (whole.error == 0) FUZZ_CHECK(whole.stop == text.size());
    if (reading) return 0;
    // Everything written is EUC-KR: ASCII, or a lead byte A1-FE with a trail
    // byte A1-FE.
    const auto *o = reinterpret_cast<const unsigned char *>(whole.out.data());
    for (size_t i = 0; i < whole.out.size(); ++i) {
        if (o[i] < 0x80) continue;
        FUZZ_CHECK(o[i] >= 0xA1 && o[i] <= 0xFE && i + 1 < whole.out.size());
        ++i;
        FUZZ_CHECK(o[i] >= 0xA1 && o[i] <= 0xFE);
    }
    return 0;
}
