// The SSE2 kernel: the shared character path (encode_steps.h), with
// stretches of ASCII sixteen characters per step in two registers, narrowed
// to bytes with one pack. Korean text runs exactly as in the scalar kernel.
#include "kernels/euckr/encode_steps.h"

#ifdef ICV_KERNELS_X86
#include <emmintrin.h>

namespace icv::kernels {
namespace {

// Converts blocks of sixteen characters while each block is all ASCII without
// NUL and fits; returns where it stopped (at a block boundary).
__attribute__((target("sse2"), noinline)) run_end ascii_blocks(const unsigned char *in,
                                                               const unsigned char *in_end,
                                                               unsigned char *out,
                                                               unsigned char *out_end) {
    using encode::ASCII_BLOCK;
    const __m128i zero = _mm_setzero_si128();
    // Loaded little-endian, each 16-bit lane holds the high byte in bits 0-7
    // and the low byte in bits 8-15.
    const __m128i not_ascii_bits = _mm_set1_epi16(int16_t(0x80FF));
    while (in_end - in >= ASCII_BLOCK && out_end - out >= ASCII_BLOCK / 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
        const __m128i ascii =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), not_ascii_bits), zero);
        const __m128i nul = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        if (_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        in += ASCII_BLOCK;
        out += ASCII_BLOCK / 2;
    }
    return {in, out};
}

}  // namespace

run_end ucs2be_to_euckr_sse2(const unsigned char *in, const unsigned char *in_end,
                             unsigned char *out, unsigned char *out_end) {
    return encode::table_run<ascii_blocks>(in, in_end, out, out_end);
}

}  // namespace icv::kernels

#endif
