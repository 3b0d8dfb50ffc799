// The kernels of kernels/utf/ on random text and at every length, in buffers
// of their exact size (room the kernels may write included), against models:
// the UTF-8 of each unit, the code point of each character.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ucs4_to_ucs2be.h"
#include "utf16_scan.h"
#include "utf8_ascii.h"
#include "utf8_decode_avx512.h"
#include "utf8_encode_avx2.h"
#include "utf8_encode_avx512.h"
#include "utf_ascii.h"

namespace {

// Each unit is encoded by itself, so a surrogate would come out as three bytes of its own. The
// callers pass units from random_units, which holds none, and so the result is valid UTF-8.
std::vector<unsigned char> utf8_of(const std::vector<uint16_t> &units) {
    std::vector<unsigned char> out;
    for (uint32_t u : units) {
        if (u < 0x80) {
            out.push_back(uint8_t(u));
        } else if (u < 0x800) {
            out.push_back(uint8_t(0xC0 | u >> 6));
            out.push_back(uint8_t(0x80 | (u & 0x3F)));
        } else {
            // U+AC00 takes this branch: 0xAC00 >> 12 is 0xA and gives EA, the middle six bits are
            // 0x30 and give B0, the low six are 0 and give 80.
            out.push_back(uint8_t(0xE0 | u >> 12));
            out.push_back(uint8_t(0x80 | (u >> 6 & 0x3F)));
            out.push_back(uint8_t(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// Shifts rather than a memory copy, so the high byte comes first whatever the byte order of the
// host: 0xAC00 gives AC, 00.
std::vector<unsigned char> be_of(const std::vector<uint16_t> &units) {
    std::vector<unsigned char> out;
    for (uint16_t u : units) {
        out.push_back(uint8_t(u >> 8));
        out.push_back(uint8_t(u));
    }
    return out;
}

// Units of one, two and three UTF-8 bytes, no surrogates, mixed in runs.
std::vector<uint16_t> random_units(std::mt19937 &rng, size_t n) {
    std::vector<uint16_t> units;
    while (units.size() < n) {
        // Kinds 2 and 3 both fall to the three-byte range, so about half of the runs are
        // three-byte units.
        const unsigned kind = rng() % 4;
        const size_t run = 1 + rng() % 20;
        for (size_t i = 0; i < run && units.size() < n; ++i) {
            uint16_t u = kind == 0   ? uint16_t(rng() % 0x80)
                         : kind == 1 ? uint16_t(0x80 + rng() % 0x780)
                                     : uint16_t(0x800 + rng() % 0xF800);
            // The replacement is also a three-byte unit, so a run keeps its encoded width.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xAC00;
            units.push_back(u);
        }
    }
    return units;
}

using Encoder = size_t (*)(const unsigned char *, size_t, unsigned char *, size_t &);

// A kernel can be built in and still not run here: supported holds the answer of the run-time CPU
// check, and the test must look at it before it calls run.
struct NamedEncoder {
    const char *name;
    Encoder run;
    bool supported;
};

std::vector<NamedEncoder> encoders() {
    std::vector<NamedEncoder> all;
#if defined(ICV_UTF8_ENCODE_AVX2)
    all.push_back({"avx2", icv::utf::encode_utf8_avx2, icv::utf::has_avx2()});
#endif
#if defined(ICV_UTF8_ENCODE_AVX512)
    all.push_back({"avx512", icv::utf::encode_utf8_avx512, icv::utf::has_avx512_encode()});
#endif
    return all;
}

TEST(Utf8Encode, EveryKernelWritesTheModelsBytes) {
    // The fixed seed makes a failure come back with the same text. The generator is shared by the
    // encoders, so the second one that runs gets other text than the first.
    std::mt19937 rng(24);
    for (const NamedEncoder &e : encoders()) {
        if (!e.supported) continue;
        for (size_t n = 0; n < 200; ++n) {
            const std::vector<uint16_t> units = random_units(rng, n);
            const std::vector<unsigned char> in = be_of(units);
            const std::vector<unsigned char> want = utf8_of(units);
            // The kernel's contract: three bytes a unit and 64 more.
            const size_t room = 3 * n + 64;
            std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
            // The extra byte keeps the allocation from being empty when n is 0.
            std::unique_ptr<unsigned char[]> copy(new unsigned char[in.size() + 1]);
            std::copy(in.begin(), in.end(), copy.get());
            size_t written = 0;
            const size_t done = e.run(copy.get(), n, out.get(), written);
            // The kernels take whole blocks only and leave the tail to the caller. For n = 29 the
            // AVX2 kernel must report 24 units and the other one 16.
            ASSERT_EQ(done, n - n % (std::string(e.name) == "avx2" ? 8 : 16)) << e.name;
            // The braces hold two iterators, which cannot become uint16_t values, so they build a
            // vector of the first done units and not a list of two.
            const std::vector<unsigned char> part = utf8_of({units.begin(), units.begin() + done});
            ASSERT_EQ(std::vector<unsigned char>(out.get(), out.get() + written), part)
                << e.name << " n=" << n;
        }
    }
}

// The gconv adapter gives the AVX2 kernel only the room its contract names.
TEST(Utf8Encode, Avx2KernelStaysInThreeBytesAUnitAndSixteen) {
#if defined(ICV_UTF8_ENCODE_AVX2)
    if (!icv::utf::has_avx2()) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 rng(25);
    for (size_t n = 0; n < 200; ++n) {
        const std::vector<uint16_t> units = random_units(rng, n);
        const std::vector<unsigned char> in = be_of(units);
        std::unique_ptr<unsigned char[]> copy(new unsigned char[in.size() + 1]);
        std::copy(in.begin(), in.end(), copy.get());
        // For n = 8 this is 40 bytes, of which the text can fill 24; the other 16 are room for
        // stores that run past the end of the text.
        std::unique_ptr<unsigned char[]> out(new unsigned char[3 * n + 16]);
        size_t written = 0;
        const size_t done = icv::utf::encode_utf8_avx2(copy.get(), n, out.get(), written);
        ASSERT_EQ(done, n - n % 8);
        ASSERT_EQ(std::vector<unsigned char>(out.get(), out.get() + written),
                  utf8_of({units.begin(), units.begin() + done}))
            << "n=" << n;
    }
#else
    GTEST_SKIP() << "built without the AVX2 kernel";
#endif
}

// UCS-4 in host order to UCS-2BE: whole blocks of eight while every
// character of a block is within UCS-2, two bytes each and nothing more.
TEST(Ucs4ToUcs2be, NarrowsWholeBlocksUpToTheFirstBeyondUcs2) {
    std::mt19937 rng(26);
    for (size_t n = 0; n < 100; ++n) {
        std::vector<uint32_t> chars(n);
        // About one character in twelve lies in 0x10000 to 0x10FFFF. The others cover all of 0 to
        // 0xFFFF, surrogate values included, which the kernel has to narrow like any other value.
        for (auto &c : chars) c = rng() % 12 == 0 ? 0x10000 + rng() % 0x100000 : rng() % 0x10000;
        size_t within = 0;
        while (within < n && chars[within] <= 0xFFFF) ++within;
        std::unique_ptr<unsigned char[]> in(new unsigned char[4 * n + 1]);
        // An empty vector may return a null data(), and memcpy must not be given a null pointer
        // even for zero bytes.
        if (n > 0) std::memcpy(in.get(), chars.data(), 4 * n);
        std::unique_ptr<unsigned char[]> out(new unsigned char[2 * n + 1]);
        const size_t done = icv::utf::ucs4_to_ucs2be_blocks(in.get(), n, out.get());
        // The block with the first wide character is not counted even in part: if that character
        // is at index 13, done is 8.
        ASSERT_EQ(done, within - within % 8) << "n=" << n;
        for (size_t i = 0; i < done; ++i) {
            ASSERT_EQ(out[2 * i], uint8_t(chars[i] >> 8));
            ASSERT_EQ(out[2 * i + 1], uint8_t(chars[i]));
        }
    }
}

TEST(Utf8Decode, KernelReadsValidTextAsTheModelAndStopsBeforeTheRest) {
#if defined(ICV_UTF8_DECODE_AVX512)
    if (!icv::utf::has_avx512_decode()) {
        GTEST_SKIP() << "no AVX-512 VBMI2";
    }
    std::mt19937 rng(12);
    // Not all of these are malformed: F0 9F 98 80 is a valid character beyond UCS-2, and E1 84 80
    // is the jamo U+1100. The kernel must stop before them just as before stray, overlong,
    // surrogate or cut-off bytes.
    const std::vector<std::vector<unsigned char>> bad = {{0xFF},
                                                         {0x80},
                                                         {0xC0, 0xAF},
                                                         {0xE0, 0x80, 0x80},
                                                         {0xED, 0xA0, 0x80},
                                                         {0xF0, 0x9F, 0x98, 0x80},
                                                         {0xE2, 0x82},
                                                         {0xC2},
                                                         {0xE1, 0x84, 0x80}};
    for (int round = 0; round < 400; ++round) {
        std::vector<uint16_t> units = random_units(rng, 1 + rng() % 80);
        for (uint16_t &u : units)
            if (u >= 0x1000 && u <= 0x1FFF) u = 0x3000;  // E1 leads stop the kernel by design
        // Half the rounds have a stretch of ASCII long enough for the
        // kernel's widening steps (32 and 64 bytes), ending anywhere.
        if (round % 4 >= 2) {
            std::vector<uint16_t> run(32 + rng() % 160);
            for (uint16_t &u : run) u = uint16_t(rng() % 0x80);
            units.insert(units.begin() + ptrdiff_t(rng() % (units.size() + 1)), run.begin(),
                         run.end());
        }
        std::vector<unsigned char> text = utf8_of(units);
        // Equal to text.size() means that nothing bad was put in. Bad bytes added at the very end
        // still differ from this, because the text grows and first_bad keeps the old size.
        size_t first_bad = text.size();
        // With the ASCII choice above, four rounds in a row cover plain text, bad bytes, a long
        // ASCII stretch, and both together.
        if (round % 2 == 1) {
            const auto &b = bad[rng() % bad.size()];
            first_bad = rng() % (text.size() + 1);
            // At a character boundary: the start of some unit's bytes.
            size_t pos = 0;
            for (uint16_t u : units) {
                const size_t len = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
                // Rounds the random offset down to a boundary. With lengths 1, 3, 2 and an offset
                // of 3, pos reaches 1 and stops, since 1 + 3 is past 3.
                if (pos + len > first_bad) break;
                pos += len;
            }
            first_bad = pos;
            text.insert(text.begin() + ptrdiff_t(first_bad), b.begin(), b.end());
        }
        // No spare byte here, so a load past the end of the text leaves the allocation.
        std::unique_ptr<unsigned char[]> in(new unsigned char[text.size()]);
        std::copy(text.begin(), text.end(), in.get());
        // ASCII grows the most, from one byte to two, so twice the input holds any result.
        const size_t room = 2 * text.size() + 64;
        std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
        size_t written = 0;
        const size_t used =
            icv::utf::decode_utf8_avx512(in.get(), text.size(), out.get(), room, written, true);
        ASSERT_LE(used, first_bad);
        // What it read is whole characters, decoded as the model has them.
        size_t pos = 0, k = 0;
        std::vector<uint16_t> read;
        // The bytes before first_bad are exactly the encoded units, so k stays within units. If
        // the kernel had stopped inside a character, pos would step over used and the check after
        // the loop would fail.
        while (pos < used) {
            const uint16_t u = units[k++];
            pos += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            read.push_back(u);
        }
        ASSERT_EQ(pos, used);
        ASSERT_EQ(std::vector<unsigned char>(out.get(), out.get() + written), be_of(read));
        // Valid text without jamo is read but for fewer than 34 bytes.
        if (first_bad == text.size()) {
            // At most 33 bytes may be left over: for 100 bytes of text, used must be 67 or more.
            ASSERT_GT(used + 34, text.size());
        }
    }
#else
    GTEST_SKIP() << "built without the AVX-512 kernel";
#endif
}

TEST(Utf8Decode, LineFeedsCountedInBytesAsALoopCountsThem) {
#if defined(ICV_UTF8_DECODE_AVX512)
    if (!icv::utf::has_avx512_decode()) {
        GTEST_SKIP() << "no AVX-512 VBMI2";
    }
    std::mt19937 rng(7);
    for (size_t n = 0; n < 300; ++n) {
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes) b = uint8_t(rng() % 5 == 0 ? '\n' : 'a' + rng() % 26);
        // SIZE_MAX stands for no line feed. The kernel's last starts with the same value and must
        // still have it after a call that finds none, as with n = 0.
        size_t want = 0, want_last = SIZE_MAX;
        for (size_t i = 0; i < n; ++i)
            if (bytes[i] == '\n') ++want, want_last = i;
        size_t last = SIZE_MAX;
        ASSERT_EQ(icv::utf::count_line_feeds(bytes.data(), n, last), want) << n;
        ASSERT_EQ(last, want_last) << n;
    }
#else
    GTEST_SKIP() << "built without the AVX-512 kernel";
#endif
}

TEST(AsciiRuns, WidenNarrowAndScanAgreeWithLoops) {
    std::mt19937 rng(3);
    for (size_t n = 0; n < 100; ++n) {
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes) b = uint8_t(rng() % 8 == 0 ? 0x80 + rng() % 0x80 : rng() % 0x80);
        size_t run = 0;
        while (run < n && bytes[run] < 0x80) ++run;
        std::unique_ptr<unsigned char[]> in(new unsigned char[n + 1]);
        std::copy(bytes.begin(), bytes.end(), in.get());
        std::unique_ptr<unsigned char[]> wide(new unsigned char[2 * n + 1]);
        ASSERT_EQ(icv::utf::widen_ascii(in.get(), n, wide.get()), run);
        // The output is big-endian, so the character is the second byte of each pair.
        for (size_t i = 0; i < run; ++i) ASSERT_EQ(wide[2 * i + 1], bytes[i]);

        std::vector<uint16_t> units(n);
        // Besides the 0x11xx units, half of the others are 0x80 to 0xFF, so the ASCII run often
        // ends before the first jamo unit and the two scans have different answers.
        for (auto &u : units) u = uint16_t(rng() % 6 == 0 ? 0x1100 + rng() % 0x100 : rng() % 0x100);
        const std::vector<unsigned char> be = be_of(units);
        std::unique_ptr<unsigned char[]> ube(new unsigned char[be.size() + 1]);
        std::copy(be.begin(), be.end(), ube.get());
        size_t ascii = 0;
        while (ascii < n && units[ascii] < 0x80) ++ascii;
        std::unique_ptr<unsigned char[]> narrow(new unsigned char[n + 1]);
        ASSERT_EQ(icv::utf::narrow_ascii(ube.get(), n, narrow.get()), ascii);
        size_t jamo = 0;
        while (jamo < n && units[jamo] >> 8 != 0x11) ++jamo;
        // The result is an offset in bytes, not units: a first jamo at unit 3 gives 6, and with
        // none in the text it is the full length, 2 * n.
        ASSERT_EQ(icv::utf::find_jamo_unit(ube.get(), be.size(), false), 2 * jamo);
    }
}

}  // namespace
