// The ASCII run of the UTF-8 encoder: UCS-2BE units below U+0080 narrowed to
// their bytes, eight at a time with SSE2. Returns the units narrowed: it stops
// before the first unit of U+0080 or above, at most at units; out receives one
// byte a unit narrowed, and nothing more.
#ifndef ICV_KERNELS_UTF8_ASCII_H
#define ICV_KERNELS_UTF8_ASCII_H

#include <cstddef>

#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
#include <emmintrin.h>
#endif

namespace icv::utf {

inline size_t narrow_ascii(const unsigned char *in, size_t units, unsigned char *out) {
    size_t i = 0;
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
    // Each 16-bit lane holds a unit with its bytes swapped: high byte low.
    const __m128i not_ascii = _mm_set1_epi16(short(0x80FF));
    const __m128i zero = _mm_setzero_si128();
    while (units - i >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
        const __m128i bad = _mm_cmpeq_epi16(_mm_and_si128(v, not_ascii), zero);
        if (_mm_movemask_epi8(bad) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i),
                         _mm_packus_epi16(_mm_srli_epi16(v, 8), zero));
        i += 8;
    }
#endif
    for (; i < units && in[2 * i] == 0 && in[2 * i + 1] < 0x80; ++i) out[i] = in[2 * i + 1];
    return i;
}

}  // namespace icv::utf

#endif
