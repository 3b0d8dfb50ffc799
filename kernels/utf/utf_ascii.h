// The ASCII run of the UTF decoders: bytes below 0x80 widened to UCS-2BE
// units (a zero byte before each), sixteen at a time with SSE2, else eight.
// Returns the bytes of in widened: it stops before the first byte of 0x80 or
// above, at most at len. It may write up to 2 * len bytes to out, also past
// the units it returns (those bytes are for the caller to overwrite).
#ifndef ICV_KERNELS_UTF_ASCII_H
#define ICV_KERNELS_UTF_ASCII_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
#include <emmintrin.h>
#endif

namespace icv::utf {

inline size_t widen_ascii(const unsigned char *in, size_t len, unsigned char *out) {
    size_t pos = 0;
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
    const __m128i zero = _mm_setzero_si128();
    while (len - pos >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + pos));
        const int high = _mm_movemask_epi8(v);
        // All sixteen are stored; a high byte ends the run where it stands.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * pos), _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * pos + 16),
                         _mm_unpackhi_epi8(zero, v));
        if (high != 0) return pos + size_t(__builtin_ctz(unsigned(high)));
        pos += 16;
    }
#endif
    while (pos < len && in[pos] < 0x80) {
        out[2 * pos] = 0;
        out[2 * pos + 1] = in[pos];
        ++pos;
    }
    return pos;
}

}  // namespace icv::utf

#endif
