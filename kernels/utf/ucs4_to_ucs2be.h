// Narrowing UCS-4 in host byte order (the C library's internal form, as the
// gconv adapter reads it) to UCS-2BE, eight characters a step with SSE2: a
// block is narrowed only while each of its eight characters is within UCS-2.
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

namespace icv::utf {

inline size_t ucs4_to_ucs2be_blocks(const unsigned char *in, size_t n, unsigned char *out) {
    size_t done = 0;
    for (; done + 8 <= n; done += 8) {
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * done + 16));
        const __m128i high = _mm_srli_epi32(_mm_or_si128(a, b), 16);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) break;
        // Values up to 0xFFFF pack into 16 bits with signed saturation once
        // moved down by 0x8000.
        const __m128i bias = _mm_set1_epi32(0x8000);
        const __m128i packed =
            _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                          _mm_set1_epi16(-0x8000));
        const __m128i swapped = _mm_or_si128(_mm_slli_epi16(packed, 8), _mm_srli_epi16(packed, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), swapped);
#else
        uint32_t c[8];
        std::memcpy(c, in + 4 * done, sizeof c);
        uint32_t all = 0;
        for (uint32_t v : c) all |= v;
        if (all > 0xFFFF) break;
        for (size_t k = 0; k < 8; ++k) {
            out[2 * (done + k)] = uint8_t(c[k] >> 8);
            out[2 * (done + k) + 1] = uint8_t(c[k]);
        }
#endif
    }
    return done;
}

}  // namespace icv::utf

#endif
