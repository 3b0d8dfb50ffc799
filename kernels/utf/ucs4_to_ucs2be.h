// Narrowing UCS-4 in host byte order (the C library's internal form, as the
// gconv adapter reads it) to UCS-2BE, eight characters a step with SSE2: a
// block is narrowed only while each of its eight characters is within UCS-2
// and, when two ranges of values to stop at are given, outside both.
// Returns the characters narrowed, a multiple of eight and at most n; out
// receives two bytes a character narrowed, and nothing more.
#ifndef ICV_KERNELS_UCS4_TO_UCS2BE_H
#define ICV_KERNELS_UCS4_TO_UCS2BE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
#include <emmintrin.h>
#endif

#include "utf8_encode_avx2.h"

namespace icv::utf {

// Two ranges of UCS-2 values, first to last inclusive (first <= last), that
// a narrowing stops at as it stops at values beyond UCS-2.
struct ucs2_stops {
    uint16_t first[2];
    uint16_t last[2];
};

// Whether c, within UCS-2, is in one of the ranges.
constexpr bool stops_at(const ucs2_stops &stops, uint32_t c) {
    return c - stops.first[0] <= uint32_t(stops.last[0] - stops.first[0]) ||
           c - stops.first[1] <= uint32_t(stops.last[1] - stops.first[1]);
}

template <bool Stops>
inline size_t narrow_blocks(const unsigned char *in, size_t n, unsigned char *out,
                            const ucs2_stops &stops) {
    size_t done = 0;
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
    // Values up to 0xFFFF pack into 16 bits with signed saturation once
    // moved down by 0x8000. Moved down so, v - first compares as a signed
    // value below last - first + 1 - 0x8000 exactly when v is in the range:
    // one subtraction and one comparison a range.
    const __m128i bias = _mm_set1_epi32(0x8000);
    const __m128i first0 = _mm_set1_epi16(short(stops.first[0]));
    const __m128i first1 = _mm_set1_epi16(short(stops.first[1]));
    const __m128i limit0 = _mm_set1_epi16(short(stops.last[0] - stops.first[0] + 1 - 0x8000));
    const __m128i limit1 = _mm_set1_epi16(short(stops.last[1] - stops.first[1] + 1 - 0x8000));
#else
    (void)stops;
#endif
    for (; done + 8 <= n; done += 8) {
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * done + 16));
        const __m128i high = _mm_srli_epi32(_mm_or_si128(a, b), 16);
        __m128i fits = _mm_cmpeq_epi32(high, _mm_setzero_si128());
        const __m128i low = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
        if constexpr (Stops) {
            const __m128i in0 = _mm_cmpgt_epi16(limit0, _mm_sub_epi16(low, first0));
            const __m128i in1 = _mm_cmpgt_epi16(limit1, _mm_sub_epi16(low, first1));
            fits = _mm_andnot_si128(_mm_or_si128(in0, in1), fits);
        }
        if (_mm_movemask_epi8(fits) != 0xFFFF) break;
        const __m128i packed = _mm_add_epi16(low, _mm_set1_epi16(-0x8000));
        const __m128i swapped = _mm_or_si128(_mm_slli_epi16(packed, 8), _mm_srli_epi16(packed, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), swapped);
#else
        uint32_t c[8];
        std::memcpy(c, in + 4 * done, sizeof c);
        uint32_t all = 0;
        for (uint32_t v : c) all |= v;
        if (all > 0xFFFF) break;
        if constexpr (Stops) {
            bool stop = false;
            for (uint32_t v : c) stop |= stops_at(stops, v);
            if (stop) break;
        }
        for (size_t k = 0; k < 8; ++k) {
            out[2 * (done + k)] = uint8_t(c[k] >> 8);
            out[2 * (done + k) + 1] = uint8_t(c[k]);
        }
#endif
    }
    return done;
}

inline size_t ucs4_to_ucs2be_blocks(const unsigned char *in, size_t n, unsigned char *out) {
    return narrow_blocks<false>(in, n, out, ucs2_stops{});
}

#if defined(ICV_UTF8_ENCODE_AVX2)
// Sixteen characters a step with AVX2, where checking the ranges costs half
// as much a character: AVX2 packs with unsigned saturation, so no bias, and
// v - (first + 0x8000) is the moved-down difference the comparison needs.
__attribute__((target("avx2"))) inline size_t narrow_blocks_avx2(const unsigned char *in, size_t n,
                                                                 unsigned char *out,
                                                                 const ucs2_stops &stops) {
    const __m256i first0 = _mm256_set1_epi16(short(stops.first[0] + 0x8000));
    const __m256i first1 = _mm256_set1_epi16(short(stops.first[1] + 0x8000));
    const __m256i limit0 = _mm256_set1_epi16(short(stops.last[0] - stops.first[0] + 1 - 0x8000));
    const __m256i limit1 = _mm256_set1_epi16(short(stops.last[1] - stops.first[1] + 1 - 0x8000));
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t done = 0;
    for (; done + 16 <= n; done += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * done));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * done + 32));
        const __m256i high = _mm256_srli_epi32(_mm256_or_si256(a, b), 16);
        const __m256i fits = _mm256_cmpeq_epi32(high, _mm256_setzero_si256());
        // The pack works within each half: a0-3 b0-3 | a4-7 b4-7, put in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        const __m256i in0 = _mm256_cmpgt_epi16(limit0, _mm256_sub_epi16(packed, first0));
        const __m256i in1 = _mm256_cmpgt_epi16(limit1, _mm256_sub_epi16(packed, first1));
        if (_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_or_si256(in0, in1), fits)) != -1) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * done),
                            _mm256_shuffle_epi8(packed, swap));
    }
    return done;
}
#endif

inline size_t ucs4_to_ucs2be_blocks(const unsigned char *in, size_t n, unsigned char *out,
                                    const ucs2_stops &stops) {
    size_t done = 0;
#if defined(ICV_UTF8_ENCODE_AVX2)
    if (has_avx2()) done = narrow_blocks_avx2(in, n, out, stops);
#endif
    // The blocks of eight before a stop that the step of sixteen met.
    return done + narrow_blocks<true>(in + 4 * done, n - done, out + 2 * done, stops);
}

}  // namespace icv::utf

#endif
