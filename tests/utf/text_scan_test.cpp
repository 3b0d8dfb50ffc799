// The converter's text scans (line feeds, legacy characters), each path this
// CPU runs, against a model, on random text at every length and at every
// place of a hit, in buffers of their exact size.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text_scan.h"
#include "utf16_scan.h"

namespace {

using icv::utf::LineFeeds;

// Runs the scalar scans, and the AVX-512 ones where they are built in and the CPU has them, over
// the same generated buffers and compares them with plain unit-by-unit models. Results are brought
// to byte offsets from the start of the buffer, so a model needs no buffer of its own; an offset
// of 0 can mean "no line feed" because the place after one is never the start. The generators have
// fixed seeds, so a failure comes back on the next run. The last test checks the jamo search
// alone, in both byte orders.
struct Found {
    size_t stop;  // bytes before the stop
    uint64_t feeds;
    size_t after_last;  // 0: none
    bool operator==(const Found &) const = default;
};

// The line feed counters return no stop, so their callers pass base as the stop as well, which
// gives 0 as in their models.
Found found(const char *base, const char *stop, const LineFeeds &lf) {
    return {size_t(stop - base), lf.count,
            lf.after_last == nullptr ? 0 : size_t(lf.after_last - base)};
}

// Line feeds behind the first legacy unit do not count, since the scan ends in front of it. With
// 0x3400 as a legacy unit, the text 000A 0041 3400 000A gives stop 4, one feed and after_last 2.
Found model_legacy(const std::vector<uint16_t> &u) {
    Found f{2 * u.size(), 0, 0};
    for (size_t i = 0; i < u.size(); ++i) {
        if (icv::utf::LegacyCodes::is(u[i])) {
            f.stop = 2 * i;
            break;
        }
        // The comma puts both updates under the if; a semicolon in its place would move after_last
        // on every unit.
        if (u[i] == 0x0A) ++f.feeds, f.after_last = 2 * i + 2;
    }
    return f;
}

using LegacyPath = const char *(*)(const char *, const char *, LineFeeds &);
using FeedPath = void (*)(const char *, const char *, LineFeeds &);

std::vector<LegacyPath> legacy_paths() {
    std::vector<LegacyPath> v{icv::utf::find_legacy_scalar};
#if defined(ICV_TEXT_SCAN_AVX512)
    // The CPU check must come before the path is listed, as running AVX-512 instructions on a CPU
    // without them kills the process.
    if (icv::utf::has_avx512_scan()) v.push_back(icv::utf::find_legacy_avx512);
#endif
    return v;
}

// Text of the units, in a buffer of exactly its size (plus an odd last byte
// when odd is set, which no path may read as a unit).
std::unique_ptr<char[]> exact(const std::vector<uint16_t> &u, bool odd) {
    // The allocation has no slack, so a memory checker such as AddressSanitizer can report a read
    // even one byte past the text.
    std::unique_ptr<char[]> b(new char[2 * u.size() + odd]);
    for (size_t i = 0; i < u.size(); ++i) {
        // Units are stored high byte first, whatever the byte order of the machine.
        b[2 * i] = char(u[i] >> 8);
        b[2 * i + 1] = char(u[i]);
    }
    // 0x34 is also the first byte of the units from 0x3400 on, so a path that takes this lone byte
    // for the start of a unit can report a false hit.
    if (odd) b[2 * u.size()] = 0x34;
    return b;
}

TEST(TextScan, LegacyAndLineFeedsAtEveryPlace) {
    // Near misses around each range and value, and the line feed's own bytes
    // in other units (0A 00, 0A 0A).
    const std::vector<uint16_t> hits{0x3400, 0x3D2D, 0xF700, 0xF7BB, 0xB894,
                                     0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    // Two units 0x0A00 in a row are the bytes 0A 00 0A 00. The 00 0A in the middle lies across two
    // units and must not count as a line feed.
    const std::vector<uint16_t> misses{0x33FF, 0x3D2E, 0xF6FF, 0xF7BC, 0xB893,
                                       0xCB2D, 0x0A00, 0x0A0A, 0xAC00, 0x0041};
    std::mt19937 rng(7);
    // 140 units are 280 bytes, enough to pass the 256-byte stretch of the vector paths and to
    // leave tails of many lengths behind it.
    for (size_t len = 0; len <= 140; ++len) {
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<uint16_t> u(len);
            for (auto &x : u) {
                const unsigned r = rng() % 16;
                x = r < 3 ? 0x0A : misses[rng() % misses.size()];
            }
            // Odd trials plant one hit at a random place; even trials have none, so the scan must
            // run to the end. The length test also avoids a modulo by zero.
            if (len > 0 && trial % 2 == 1) u[rng() % len] = hits[rng() % hits.size()];
            const Found want = model_legacy(u);
            for (bool odd : {false, true}) {
                const auto b = exact(u, odd);
                for (LegacyPath path : legacy_paths()) {
                    LineFeeds lf;
                    const char *stop = path(b.get(), b.get() + 2 * len + odd, lf);
                    const char *end = b.get() + 2 * len + odd;
                    // A path that finds nothing may return the end of the buffer with the odd byte
                    // included. That is reduced to the end of the last whole unit, which the model
                    // gives: for 3 units and an odd byte, 7 becomes 6.
                    Found got = found(b.get(), stop == end ? b.get() + 2 * len : stop, lf);
                    EXPECT_EQ(got, want) << "length " << len << " trial " << trial;
                }
            }
        }
    }
}

// This pass does not stop at legacy units. It stops at the first unit with high byte 0x11, stores
// the byte offsets of the legacy units before it up to the capacity given, and reports how many
// there were even when they did not fit.
TEST(TextScan, InputPassFindsJamoLegacyAndLineFeeds) {
    using Path =
        const char *(*)(const char *, const char *, LineFeeds &, uint32_t *, size_t, size_t *);
    std::vector<Path> paths{icv::utf::scan_input_scalar};
#if defined(ICV_TEXT_SCAN_AVX512)
    if (icv::utf::has_avx512_scan()) paths.push_back(icv::utf::scan_input_avx512);
#endif
    // 0x10FF and 0x1200 lie directly outside the jamo block 0x1100 to 0x11FF and must not stop the
    // pass.
    const std::vector<uint16_t> kinds{0x0A,   0x3400, 0xC4D4, 0xF7BB, 0x1100, 0x11FF,
                                      0x1200, 0x10FF, 0xAC00, 0x0A00, 0x0041};
    std::mt19937 rng(5);
    for (size_t len = 0; len <= 140; ++len) {
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<uint16_t> u(len);
            for (auto &x : u) x = rng() % 4 == 0 ? kinds[rng() % kinds.size()] : 0xAC01;
            // The model: everything before the first jamo.
            size_t jamo = len;
            for (size_t i = 0; i < len && jamo == len; ++i)
                if (u[i] >> 8 == 0x11) jamo = i;
            std::vector<uint32_t> want_legacy;
            LineFeeds want;
            for (size_t i = 0; i < jamo; ++i) {
                if (icv::utf::LegacyCodes::is(u[i])) want_legacy.push_back(uint32_t(2 * i));
                if (u[i] == 0x0A) ++want.count;
            }
            const auto b = exact(u, false);
            // Walking back from the jamo, the first line feed met is the last one that counts. The
            // decrement sits in the condition so that the unsigned index ends at 0 without
            // wrapping.
            for (size_t i = jamo; i-- > 0;)
                if (u[i] == 0x0A) {
                    want.after_last = b.get() + 2 * i + 2;
                    break;
                }
            for (Path path : paths) {
                // Capacity 0 allows no store at all, 1 overflows as soon as there are two legacy
                // units, and 64 leaves room for more than one.
                for (size_t cap : {size_t(0), size_t(1), size_t(64)}) {
                    LineFeeds lf;
                    // The extra slot behind the capacity keeps its marker unless a path writes too
                    // far. No offset in these short texts can equal the marker.
                    std::vector<uint32_t> legacy(cap + 1, 0xFFFFFFFF);
                    size_t found = 0;
                    const char *stop =
                        path(b.get(), b.get() + 2 * len, lf, legacy.data(), cap, &found);
                    ASSERT_EQ(size_t(stop - b.get()), 2 * jamo) << len;
                    ASSERT_EQ(lf.count, want.count) << len;
                    ASSERT_EQ(lf.after_last, want.after_last) << len;
                    ASSERT_EQ(found, want_legacy.size()) << len;
                    for (size_t i = 0; i < std::min(cap, found); ++i)
                        ASSERT_EQ(legacy[i], want_legacy[i]) << len;
                    ASSERT_EQ(legacy[cap], 0xFFFFFFFFu) << "written past cap";
                }
            }
        }
    }
}

// The vector paths take 256 bytes at a time, quickly where the text is
// ASCII-like (units below 0x1000) or has no unit of a rare first byte (a
// jamo's, the ranges'): one unit of each kind, and each near miss, at every
// place of such text over several of those stretches, with line feeds
// around it.
TEST(TextScan, OneUnitInLongTextAtEveryPlace) {
    using InputPath =
        const char *(*)(const char *, const char *, LineFeeds &, uint32_t *, size_t, size_t *);
    std::vector<InputPath> input{icv::utf::scan_input_scalar};
    std::vector<FeedPath> feeds{icv::utf::count_unit_feeds_scalar};
#if defined(ICV_TEXT_SCAN_AVX512)
    if (icv::utf::has_avx512_scan()) {
        input.push_back(icv::utf::scan_input_avx512);
        feeds.push_back(icv::utf::count_unit_feeds_avx512);
    }
#endif
    const std::vector<uint16_t> units{0x3400, 0x3D2D, 0x3D2E, 0x33FF, 0xF700, 0xF7BB, 0xF7BC,
                                      0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C, 0xCB2D, 0xB893,
                                      0x1161, 0x11FF, 0xAC00, 0x1041, 0x0A00};
    std::mt19937 rng(13);
    // 540 units are 1080 bytes: four stretches of 256 bytes and a tail of 56, so the planted unit
    // visits each stretch and the tail.
    constexpr size_t LEN = 540;
    for (bool hangul : {false, true}) {
        for (const uint16_t unit : units) {
            // The last round, with at equal to LEN, plants nothing and checks the plain text.
            for (size_t at = 0; at <= LEN; ++at) {
                std::vector<uint16_t> u(LEN);
                // The hangul text is drawn from all 11172 syllables, legacy ones such as 0xB894
                // included, so a hit may come before the planted unit. The expected results are
                // therefore worked out from the finished text, not from its place.
                for (auto &x : u)
                    x = rng() % 9 == 0 ? 0x0A
                        : hangul       ? uint16_t(0xAC00 + rng() % 11172)
                                       : uint16_t(0x20 + rng() % 0x7E0);
                if (at < LEN) u[at] = unit;
                const std::string where = "hangul " + std::to_string(hangul) + " unit " +
                                          std::to_string(unit) + " at " + std::to_string(at);
                const auto b = exact(u, false);
                const char *end = b.get() + 2 * LEN;
                const Found want = model_legacy(u);
                for (LegacyPath path : legacy_paths()) {
                    LineFeeds lf;
                    const char *stop = path(b.get(), end, lf);
                    ASSERT_EQ(found(b.get(), stop, lf), want) << where;
                }
                size_t jamo = LEN;
                for (size_t i = 0; i < LEN && jamo == LEN; ++i)
                    if (u[i] >> 8 == 0x11) jamo = i;
                // Two results are kept because the input pass ends at the jamo while the feed
                // counters read the whole text. The feed for the whole text must be counted before
                // the continue below.
                Found want_input{2 * jamo, 0, 0}, all{0, 0, 0};
                std::vector<uint32_t> want_legacy;
                for (size_t i = 0; i < LEN; ++i) {
                    if (u[i] == 0x0A) ++all.feeds, all.after_last = 2 * i + 2;
                    if (i >= jamo) continue;
                    if (u[i] == 0x0A) ++want_input.feeds, want_input.after_last = 2 * i + 2;
                    if (icv::utf::LegacyCodes::is(u[i])) want_legacy.push_back(uint32_t(2 * i));
                }
                for (InputPath path : input) {
                    LineFeeds lf;
                    std::vector<uint32_t> legacy(8, 0xFFFFFFFF);
                    size_t n = 0;
                    const char *stop = path(b.get(), end, lf, legacy.data(), 8, &n);
                    ASSERT_EQ(found(b.get(), stop, lf), want_input) << where;
                    ASSERT_EQ(n, want_legacy.size()) << where;
                    // The count may exceed the eight slots, so only offsets that could be stored
                    // are compared.
                    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i)
                        ASSERT_EQ(legacy[i], want_legacy[i]) << where;
                }
                for (FeedPath path : feeds) {
                    LineFeeds lf;
                    path(b.get(), end, lf);
                    ASSERT_EQ(found(b.get(), b.get(), lf), all) << where;
                }
            }
        }
    }
}

TEST(TextScan, LineFeedsOfUnitsAndBytes) {
    std::vector<FeedPath> units{icv::utf::count_unit_feeds_scalar},
        bytes{icv::utf::count_byte_feeds_scalar};
#if defined(ICV_TEXT_SCAN_AVX512)
    if (icv::utf::has_avx512_scan()) {
        units.push_back(icv::utf::count_unit_feeds_avx512);
        bytes.push_back(icv::utf::count_byte_feeds_avx512);
    }
#endif
    std::mt19937 rng(11);
    for (size_t len = 0; len <= 200; ++len) {
        std::unique_ptr<char[]> b(new char[len]);
        // About a quarter of the bytes are 0A and a quarter 00, so the pair 00 0A turns up at odd
        // offsets too, where it is not a unit.
        for (size_t i = 0; i < len; ++i) b[i] = rng() % 4 == 0 ? 0x0A : rng() % 3 == 0 ? 0 : 'x';
        Found want_units{0, 0, 0}, want_bytes{0, 0, 0};
        for (size_t i = 0; i < len; ++i) {
            if (b[i] == 0x0A) ++want_bytes.feeds, want_bytes.after_last = i + 1;
            // A unit feed needs its 0A at an odd index with 00 before it. The bytes 00 0A 0A 00 0A
            // hold three byte feeds, the last ending at 5, but one unit feed, ending at 2; the
            // unpaired last byte is no unit.
            if (i % 2 == 1 && b[i] == 0x0A && b[i - 1] == 0)
                ++want_units.feeds, want_units.after_last = i + 1;
        }
        for (FeedPath path : units) {
            LineFeeds lf;
            path(b.get(), b.get() + len, lf);
            EXPECT_EQ(found(b.get(), b.get(), lf), want_units) << "units, length " << len;
        }
        for (FeedPath path : bytes) {
            LineFeeds lf;
            path(b.get(), b.get() + len, lf);
            EXPECT_EQ(found(b.get(), b.get(), lf), want_bytes) << "bytes, length " << len;
        }
    }
}

TEST(TextScan, JamoAtEveryPlace) {
    // One jamo among units whose other byte is 0x11, in both byte orders.
    for (size_t n = 0; n <= 150; ++n) {
        // With at equal to n there is no jamo, and the search must return the full length, 2 * n.
        for (size_t at = 0; at <= n; ++at) {
            for (bool little : {false, true}) {
                std::unique_ptr<unsigned char[]> b(new unsigned char[2 * n]);
                for (size_t i = 0; i < n; ++i) {
                    const uint16_t u = i == at ? 0x1161 : 0xAC11;
                    // The high byte goes second in little-endian order: 0x1161 is stored as 61 11
                    // there and as 11 61 otherwise.
                    b[2 * i + (little ? 1 : 0)] = uint8_t(u >> 8);
                    b[2 * i + (little ? 0 : 1)] = uint8_t(u);
                }
                ASSERT_EQ(icv::utf::find_jamo_unit(b.get(), 2 * n, little), 2 * std::min(at, n))
                    << "length " << n << " at " << at << " little " << little;
            }
        }
    }
}

}  // namespace
