// The SSE2 kernel: blocks of eight ASCII characters in one register; where a
// block is not all ASCII, the scalar kernel takes the next 64 characters, so
// that Korean text pays for the ASCII test once per 64 characters.
#include "encodings/EUC-KR_kernel_scalar.h"

#ifdef ICV_EUCKR_X86_KERNELS
#include <emmintrin.h>

namespace icv::euckr {

__attribute__((target("sse2"))) run_end ucs2be_to_euckr_sse2(const unsigned char *in,
                                                             const unsigned char *in_end,
                                                             unsigned char *out,
                                                             unsigned char *out_end) {
    constexpr ptrdiff_t SCALAR_STRETCH = 2 * 64;  // bytes of input
    const __m128i zero = _mm_setzero_si128();
    const __m128i not_ascii_bits = _mm_set1_epi16(int16_t(0x80FF));
    while (in_end - in >= 16 && out_end - out >= 8) {
        // Loaded little-endian, each 16-bit lane holds the high byte in bits
        // 0-7 and the low byte in bits 8-15.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i ascii_lane = _mm_cmpeq_epi16(_mm_and_si128(v, not_ascii_bits), zero);
        const __m128i pass = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii_lane);
        if (_mm_movemask_epi8(pass) == 0xFFFF) {
            const __m128i ascii = _mm_srli_epi16(v, 8);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(ascii, ascii));
            in += 16;
            out += 8;
            continue;
        }
        const unsigned char *const stretch_end =
            in_end - in > SCALAR_STRETCH ? in + SCALAR_STRETCH : in_end;
        const run_end r = ucs2be_to_euckr_scalar(in, stretch_end, out, out_end);
        if (r.in != stretch_end) return r;
        in = r.in;
        out = r.out;
    }
    return ucs2be_to_euckr_scalar(in, in_end, out, out_end);
}

}  // namespace icv::euckr

#endif
