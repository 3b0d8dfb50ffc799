// The converter's scans of the text it converts, each one pass: line feeds
// (how many, and where the last one is) and, in UCS-2BE text bound for
// EUC-KR, the first character with a legacy code (converter/legacy.h). With
// AVX-512 (BW) 256 bytes a step where the text allows (see Quad), otherwise
// sixty-four; without it a block loop the compiler vectorises.
#ifndef ICV_KERNELS_TEXT_SCAN_H
#define ICV_KERNELS_TEXT_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
#include <immintrin.h>
#define ICV_TEXT_SCAN_AVX512 1
#endif

namespace icv::utf {

// The line feeds of a scanned range.
struct LineFeeds {
    uint64_t count = 0;
    const char *after_last = nullptr;  // just past the last one; nullptr when none
};

// The code points with legacy codes, as ranges and single values (the table
// converter/legacy.h describes; it checks that the two agree).
struct LegacyCodes {
    static constexpr uint16_t FIRST_A = 0x3400, LAST_A = 0x3D2D;  // Unicode 1.1 hangul
    static constexpr uint16_t FIRST_B = 0xF700, LAST_B = 0xF7BB;  // the user-defined rows
    static constexpr uint16_t SINGLE[5] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    static constexpr bool is(uint16_t u) {
        return uint16_t(u - FIRST_A) <= LAST_A - FIRST_A ||
               uint16_t(u - FIRST_B) <= LAST_B - FIRST_B || u == SINGLE[0] || u == SINGLE[1] ||
               u == SINGLE[2] || u == SINGLE[3] || u == SINGLE[4];
    }
};

#if defined(ICV_TEXT_SCAN_AVX512)
#define ICV_TEXT_SCAN_TARGET __attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt,lzcnt")))

inline bool has_avx512_scan() {
    static const bool yes = __builtin_cpu_supports("avx512bw");
    return yes;
}

alignas(64) inline constexpr uint16_t legacy_single_table[32] = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xB894, 0xFFFF,
    0xFFFF, 0xFFFF, 0xC4D4, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xCB2C, 0xC330, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xC3BC, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000};

// The five single values as loaded from memory (each unit's bytes swapped),
// each at the index its bits 10 to 14 give (they differ among the five);
// 0xFFFF elsewhere, whose index is 31, which holds 0.
struct LoadedSingles {
    alignas(64) uint16_t v[32];
    static constexpr uint16_t loaded(uint16_t u) { return uint16_t(u << 8 | u >> 8); }
    static constexpr unsigned index(uint16_t w) { return (w >> 10) & 31u; }
    constexpr LoadedSingles() : v{} {
        for (auto &x : v) x = 0xFFFF;
        v[31] = 0;
        for (uint16_t u : LegacyCodes::SINGLE) v[index(loaded(u))] = loaded(u);
    }
    constexpr bool sound() const {
        for (uint16_t u : LegacyCodes::SINGLE)
            if (v[index(loaded(u))] != loaded(u) || index(loaded(u)) == 0) return false;
        return v[31] == 0;
    }
};
inline constexpr LoadedSingles loaded_singles{};
static_assert(loaded_singles.sound());

// A block of UCS-2BE text: 64 bytes at p, or the n < 64 there (the rest
// reads as zero), as loaded from memory (each unit's bytes swapped).
struct Block {
    static constexpr uint64_t HIGH_BYTES = 0x5555555555555555ull;  // each unit's first byte
    size_t n;
    uint64_t bytes;   // the bytes in it
    __mmask32 units;  // the units in it
    __m512i raw;
    ICV_TEXT_SCAN_TARGET Block(const char *p, const char *end)
        : n(std::min<size_t>(64, size_t(end - p) & ~size_t(1))),
          bytes(n == 64 ? ~uint64_t(0) : _bzhi_u64(~uint64_t(0), unsigned(n))),
          units(__mmask32(n == 64 ? ~0u : _bzhi_u32(~0u, unsigned(n / 2)))),
          raw(n == 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(bytes, p)) {}
    // The units 00 0A among those of mask.
    ICV_TEXT_SCAN_TARGET uint32_t feeds(__mmask32 mask) const {
        return _mm512_mask_cmpeq_epi16_mask(mask & units, raw, _mm512_set1_epi16(0x0A00));
    }
};

// The legacy units of a block, among those of a mask. A block whose first
// bytes (the units' high ones) are all below 0x34 holds none. Otherwise the
// two ranges are tested, and the five single values by a lookup: bits 4 to 8
// of each of them differ, and the table holds each one at its index (0xFFFF
// elsewhere, whose index is 31, which holds 0).
//
// In a quad (below), the blocks are first tested for units whose first byte
// is 0x34-0x3D or 0xF7 (the ranges; rare in Korean text), and the five
// values looked up as loaded, without the swap.
struct LegacyTest {
    __m512i a, a_len, b, b_len, high_min, swap, singles;
    __m512i loaded_singles_, range_first, range_len, user_high, jamo_high;
    ICV_TEXT_SCAN_TARGET LegacyTest()
        : a(_mm512_set1_epi16(short(LegacyCodes::FIRST_A))),
          a_len(_mm512_set1_epi16(short(LegacyCodes::LAST_A - LegacyCodes::FIRST_A))),
          b(_mm512_set1_epi16(short(LegacyCodes::FIRST_B))),
          b_len(_mm512_set1_epi16(short(LegacyCodes::LAST_B - LegacyCodes::FIRST_B))),
          high_min(_mm512_set1_epi8(0x34)),
          swap(_mm512_set_epi8(62, 63, 60, 61, 58, 59, 56, 57, 54, 55, 52, 53, 50, 51, 48, 49, 46,
                               47, 44, 45, 42, 43, 40, 41, 38, 39, 36, 37, 34, 35, 32, 33, 30, 31,
                               28, 29, 26, 27, 24, 25, 22, 23, 20, 21, 18, 19, 16, 17, 14, 15, 12,
                               13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1)),
          singles(_mm512_load_si512(legacy_single_table)),
          loaded_singles_(_mm512_load_si512(loaded_singles.v)),
          range_first(_mm512_set1_epi8(char(LegacyCodes::FIRST_A >> 8))),
          range_len(
              _mm512_set1_epi8(char((LegacyCodes::LAST_A >> 8) - (LegacyCodes::FIRST_A >> 8)))),
          user_high(_mm512_set1_epi8(char(LegacyCodes::FIRST_B >> 8))),
          jamo_high(_mm512_set1_epi8(0x11)) {}
    // The units of a whole block whose first byte is one of the ranges' (or,
    // with jamo set, 0x11): one bit a byte, at the units' first bytes.
    ICV_TEXT_SCAN_TARGET uint64_t rare(__m512i raw, bool jamo) const {
        uint64_t m = _mm512_mask_cmple_epu8_mask(Block::HIGH_BYTES,
                                                 _mm512_sub_epi8(raw, range_first), range_len) |
                     _mm512_mask_cmpeq_epi8_mask(Block::HIGH_BYTES, raw, user_high);
        if (jamo) m |= _mm512_mask_cmpeq_epi8_mask(Block::HIGH_BYTES, raw, jamo_high);
        return m;
    }
    // The same for the first bytes of 64 units, packed.
    ICV_TEXT_SCAN_TARGET uint64_t rare_packed(__m512i h, bool jamo) const {
        uint64_t m = _mm512_cmple_epu8_mask(_mm512_sub_epi8(h, range_first), range_len) |
                     _mm512_cmpeq_epi8_mask(h, user_high);
        if (jamo) m |= _mm512_cmpeq_epi8_mask(h, jamo_high);
        return m;
    }
    // The five single values in a whole block.
    ICV_TEXT_SCAN_TARGET uint32_t single_hits(__m512i raw) const {
        return _mm512_cmpeq_epi16_mask(
            _mm512_permutexvar_epi16(_mm512_srli_epi16(raw, 10), loaded_singles_), raw);
    }
    ICV_TEXT_SCAN_TARGET uint32_t hits(const Block &k, __mmask32 mask) const {
        if (_mm512_mask_cmpge_epu8_mask(k.bytes & Block::HIGH_BYTES, k.raw, high_min) == 0)
            return 0;
        return tested(k.raw, mask & k.units);
    }
    ICV_TEXT_SCAN_TARGET uint32_t tested(__m512i raw, __mmask32 mask) const {
        const __m512i u = _mm512_shuffle_epi8(raw, swap);
        return _mm512_mask_cmple_epu16_mask(mask, _mm512_sub_epi16(u, a), a_len) |
               _mm512_mask_cmple_epu16_mask(mask, _mm512_sub_epi16(u, b), b_len) |
               _mm512_mask_cmpeq_epi16_mask(
                   mask, _mm512_permutexvar_epi16(_mm512_srli_epi16(u, 4), singles), u);
    }
};

// Four whole blocks, 256 bytes, as loaded: the main loops take text a quad at
// a time, and a quad whose units all have high bytes below 0x10 (ASCII text,
// most Latin) holds neither a jamo nor a legacy unit, only line feeds.
struct Quad {
    __m512i r[4];
    ICV_TEXT_SCAN_TARGET explicit Quad(const char *p)
        : r{_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64), _mm512_loadu_si512(p + 128),
            _mm512_loadu_si512(p + 192)} {}
    ICV_TEXT_SCAN_TARGET bool plain() const {
        // Or of the four (0xFE: a | b | c), then bits 4 to 7 of each unit's
        // first byte.
        const __m512i any =
            _mm512_or_si512(_mm512_ternarylogic_epi64(r[0], r[1], r[2], 0xFE), r[3]);
        return _mm512_test_epi16_mask(any, _mm512_set1_epi16(0x00F0)) == 0;
    }
    // The units 00 0A of blocks i and i + 1, block i's in the low half.
    ICV_TEXT_SCAN_TARGET uint64_t feeds(int i) const {
        const __m512i lf = _mm512_set1_epi16(0x0A00);
        return uint64_t(_mm512_cmpeq_epi16_mask(r[i], lf)) |
               uint64_t(_mm512_cmpeq_epi16_mask(r[i + 1], lf)) << 32;
    }
};

// The line feeds of blocks in order, the last one's block kept aside.
// feeds: one bit a unit from p on (up to 64 units).
struct FeedTally {
    uint64_t count = 0;
    const char *block = nullptr;
    uint64_t last = 0;
    ICV_TEXT_SCAN_TARGET void add(uint64_t feeds, const char *p) {
        count += uint64_t(_mm_popcnt_u64(feeds));
        if (feeds != 0) {
            block = p;
            last = feeds;
        }
    }
    // All four blocks of a quad at p.
    ICV_TEXT_SCAN_TARGET void add(const Quad &q, const char *p) {
        add(q.feeds(0), p);
        add(q.feeds(2), p + 128);
    }
    ICV_TEXT_SCAN_TARGET void into(LineFeeds &lf) const {
        if (count == 0) return;
        lf.count += count;
        lf.after_last = block + 2 * (63 - _lzcnt_u64(last)) + 2;
    }
};

// Where the legacy units found go: their offsets from start into
// offsets[0, cap), *found counting them all.
struct LegacyList {
    const char *start;
    uint32_t *offsets;
    size_t cap;
    size_t *found;
    // hits: one bit a unit from p on.
    ICV_TEXT_SCAN_TARGET void add(uint32_t hits, const char *p) const {
        for (; hits != 0; hits &= hits - 1) {
            if (*found < cap) offsets[*found] = uint32_t(p - start) + 2 * _tzcnt_u32(hits);
            ++*found;
        }
    }
};

// Both scans take the text a quad at a time. A plain quad has only line
// feeds; one with no unit of a rare first byte (a jamo's, when jamo is set,
// or the ranges') has the single values at most, which go to list. Returns
// false for a quad to be taken block by block (one with a rare first byte,
// or, without a list, a legacy unit).
ICV_TEXT_SCAN_TARGET inline bool quick_quad(const Quad &q, const char *p, const LegacyTest &test,
                                            bool jamo, const LegacyList *list, FeedTally *tally) {
    if (!q.plain()) {
        // The units' first bytes of two blocks in one register, for fewer
        // tests.
        const __m512i low = _mm512_set1_epi16(0x00FF);
        const __m512i h01 =
            _mm512_packus_epi16(_mm512_and_si512(q.r[0], low), _mm512_and_si512(q.r[1], low));
        const __m512i h23 =
            _mm512_packus_epi16(_mm512_and_si512(q.r[2], low), _mm512_and_si512(q.r[3], low));
        if ((test.rare_packed(h01, jamo) | test.rare_packed(h23, jamo)) != 0) return false;
        const uint32_t s0 = test.single_hits(q.r[0]), s1 = test.single_hits(q.r[1]),
                       s2 = test.single_hits(q.r[2]), s3 = test.single_hits(q.r[3]);
        if ((s0 | s1 | s2 | s3) != 0) {
            if (list == nullptr) return false;
            list->add(s0, p);
            list->add(s1, p + 64);
            list->add(s2, p + 128);
            list->add(s3, p + 192);
        }
    }
    if (tally != nullptr) tally->add(q, p);
    return true;
}

ICV_TEXT_SCAN_TARGET inline const char *find_legacy_avx512(const char *p, const char *end,
                                                           LineFeeds &lf) {
    const LegacyTest test;
    FeedTally tally;
    while (end - p >= 2) {
        // The blocks of a quad that is not quick, and the text's tail, one at
        // a time.
        const char *slow_end = end;
        if (end - p >= 256) {
            if (quick_quad(Quad(p), p, test, false, nullptr, &tally)) {
                p += 256;
                continue;
            }
            slow_end = p + 256;
        }
        for (; p < slow_end && end - p >= 2;) {
            const Block k(p, end);
            const uint32_t feeds = k.feeds(~__mmask32(0));
            if (const uint32_t hits = test.hits(k, ~__mmask32(0))) {
                const unsigned at = _tzcnt_u32(hits);
                tally.add(_bzhi_u32(feeds, at), p);
                tally.into(lf);
                return p + 2 * at;
            }
            tally.add(feeds, p);
            p += k.n;
        }
    }
    tally.into(lf);
    return end;
}

// The input stage's pass over UCS-2BE text [p, end) (whole units): the first
// conjoining jamo (a unit whose high byte is 0x11) is returned, end when
// there is none; before it, lf gains the line feeds (with FEEDS; without,
// it is left as it is), and the offsets from p of the legacy units go to
// legacy[0, cap) (*found counts them all, also past cap).
template <bool FEEDS>
ICV_TEXT_SCAN_TARGET inline const char *scan_input_avx512_t(const char *p, const char *end,
                                                            LineFeeds &lf, uint32_t *legacy,
                                                            size_t cap, size_t *found) {
    const LegacyTest test;
    const __m512i jamo_high = _mm512_set1_epi8(0x11);
    FeedTally tally;
    const LegacyList list{p, legacy, cap, found};
    while (end - p >= 2) {
        const char *slow_end = end;
        if (end - p >= 256) {
            if (quick_quad(Quad(p), p, test, true, &list, FEEDS ? &tally : nullptr)) {
                p += 256;
                continue;
            }
            slow_end = p + 256;
        }
        for (; p < slow_end && end - p >= 2;) {
            const Block k(p, end);
            const uint64_t jamo =
                _mm512_mask_cmpeq_epi8_mask(k.bytes & Block::HIGH_BYTES, k.raw, jamo_high);
            // The units before a jamo.
            const __mmask32 before =
                jamo == 0 ? ~__mmask32(0)
                          : __mmask32(_bzhi_u32(~0u, unsigned(_tzcnt_u64(jamo) / 2)));
            list.add(test.hits(k, before), p);
            if (FEEDS) tally.add(k.feeds(before), p);
            if (jamo != 0) {
                tally.into(lf);
                return p + 2 * (_tzcnt_u64(jamo) / 2);
            }
            p += k.n;
        }
    }
    tally.into(lf);
    return end;
}

ICV_TEXT_SCAN_TARGET inline const char *scan_input_avx512(const char *p, const char *end,
                                                          LineFeeds &lf, uint32_t *legacy,
                                                          size_t cap, size_t *found) {
    return scan_input_avx512_t<true>(p, end, lf, legacy, cap, found);
}

ICV_TEXT_SCAN_TARGET inline void count_unit_feeds_avx512(const char *p, const char *end,
                                                         LineFeeds &lf) {
    FeedTally tally;
    for (; end - p >= 256; p += 256) tally.add(Quad(p), p);
    for (; end - p >= 2;) {
        const Block k(p, end);
        tally.add(k.feeds(~__mmask32(0)), p);
        p += k.n;
    }
    tally.into(lf);
}

ICV_TEXT_SCAN_TARGET inline void count_byte_feeds_avx512(const char *p, const char *end,
                                                         LineFeeds &lf) {
    const __m512i lf_byte = _mm512_set1_epi8(0x0A);
    while (p < end) {
        const size_t n = std::min<size_t>(64, size_t(end - p));
        const __m512i v = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), unsigned(n)), p);
        const uint64_t feeds = _mm512_cmpeq_epi8_mask(v, lf_byte);
        if (feeds != 0) {
            lf.count += uint64_t(_mm_popcnt_u64(feeds));
            lf.after_last = p + (63 - _lzcnt_u64(feeds)) + 1;
        }
        p += n;
    }
}
#endif

// The first unit with a legacy code among the UCS-2BE units in [p, end), or
// end (an odd last byte is not looked at); lf gains the line feeds (units
// 00 0A) before it. The paths of any CPU:
inline const char *find_legacy_scalar(const char *p, const char *end, LineFeeds &lf) {
    constexpr size_t BLOCK = 32;
    while (size_t(end - p) >= 2 * BLOCK) {
        uint16_t units[BLOCK];
        std::memcpy(units, p, sizeof units);
        unsigned any = 0;
        for (uint16_t raw : units) any |= unsigned(LegacyCodes::is(uint16_t(raw << 8 | raw >> 8)));
        if (any != 0) break;
        unsigned feeds = 0;
        for (uint16_t raw : units) feeds += unsigned(raw == 0x0A00);
        if (feeds != 0) {
            lf.count += feeds;
            for (size_t i = BLOCK; i-- > 0;)
                if (units[i] == 0x0A00) {
                    lf.after_last = p + 2 * i + 2;
                    break;
                }
        }
        p += 2 * BLOCK;
    }
    const auto *q = reinterpret_cast<const unsigned char *>(p);
    for (; end - p >= 2; p += 2, q += 2) {
        const auto u = uint16_t(q[0] << 8 | q[1]);
        if (LegacyCodes::is(u)) return p;
        if (u == 0x0A) {
            ++lf.count;
            lf.after_last = p + 2;
        }
    }
    return end;
}

// Adds to lf the line feeds of UCS-2BE text [p, end) (units 00 0A; p is at a
// unit's start).
inline void count_unit_feeds_scalar(const char *p, const char *end, LineFeeds &lf) {
    for (; end - p >= 2; p += 2)
        if (p[0] == 0 && p[1] == 0x0A) {
            ++lf.count;
            lf.after_last = p + 2;
        }
}

// Adds to lf the line feeds of single-byte text [p, end) (bytes 0x0A).
inline void count_byte_feeds_scalar(const char *p, const char *end, LineFeeds &lf) {
    const void *last = nullptr;
    for (const char *q = p; q < end; ++q) lf.count += uint64_t(*q == 0x0A);
    if (p < end) last = memrchr(p, 0x0A, size_t(end - p));
    if (last != nullptr) lf.after_last = static_cast<const char *>(last) + 1;
}

// The same, by the best path this CPU runs.
inline const char *find_legacy(const char *p, const char *end, LineFeeds &lf) {
#if defined(ICV_TEXT_SCAN_AVX512)
    if (has_avx512_scan()) return find_legacy_avx512(p, end, lf);
#endif
    return find_legacy_scalar(p, end, lf);
}

// The input stage's pass (see scan_input_avx512), on any CPU.
inline const char *scan_input_scalar(const char *p, const char *end, LineFeeds &lf,
                                     uint32_t *legacy, size_t cap, size_t *found) {
    const char *const start = p;
    for (; end - p >= 2; p += 2) {
        const auto u = uint16_t(uint8_t(p[0]) << 8 | uint8_t(p[1]));
        if ((u >> 8) == 0x11) return p;
        if (LegacyCodes::is(u)) {
            if (*found < cap) legacy[*found] = uint32_t(p - start);
            ++*found;
        } else if (u == 0x0A) {
            ++lf.count;
            lf.after_last = p + 2;
        }
    }
    return end;
}

// feeds: whether lf is to gain the line feeds (the scalar path counts them
// anyway).
inline const char *scan_input(const char *p, const char *end, LineFeeds &lf, uint32_t *legacy,
                              size_t cap, size_t *found, bool feeds = true) {
#if defined(ICV_TEXT_SCAN_AVX512)
    if (has_avx512_scan())
        return feeds ? scan_input_avx512_t<true>(p, end, lf, legacy, cap, found)
                     : scan_input_avx512_t<false>(p, end, lf, legacy, cap, found);
#endif
    (void)feeds;
    return scan_input_scalar(p, end, lf, legacy, cap, found);
}

inline void count_unit_feeds(const char *p, const char *end, LineFeeds &lf) {
#if defined(ICV_TEXT_SCAN_AVX512)
    if (has_avx512_scan()) return count_unit_feeds_avx512(p, end, lf);
#endif
    count_unit_feeds_scalar(p, end, lf);
}

inline void count_byte_feeds(const char *p, const char *end, LineFeeds &lf) {
#if defined(ICV_TEXT_SCAN_AVX512)
    if (has_avx512_scan()) return count_byte_feeds_avx512(p, end, lf);
#endif
    count_byte_feeds_scalar(p, end, lf);
}

}  // namespace icv::utf

#endif
