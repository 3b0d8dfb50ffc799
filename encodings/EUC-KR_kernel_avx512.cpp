// The AVX-512 kernel: 32 characters per step. All-ASCII steps narrow the
// lanes to bytes; other steps look up all 32 characters in the kernels' index
// and a byte compress drops the zero byte after every one-byte code. The
// scalar kernel takes the tail.
//
// The lookups are plain loads: measured on an AMD EPYC (Zen 4), two 16-lane
// gathers per step cost about 2.9 clock ticks per character, 32 loads into a
// stack buffer about 2.2.
#include "encodings/EUC-KR_kernel_scalar.h"

#ifdef ICV_EUCKR_X86_KERNELS
#include <immintrin.h>

namespace icv::euckr {

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi,bmi2"))) run_end
ucs2be_to_euckr_avx512(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                       unsigned char *out_end) {
    const __m512i not_ascii_bits = _mm512_set1_epi16(int16_t(0x80FF));
    const uint16_t *const index = kernel::run_index.data();

    while (in_end - in >= 64 && out_end - out >= 64) {
        // Loaded little-endian, each 16-bit lane holds the high byte in bits
        // 0-7 and the low byte in bits 8-15: the key of the kernels' index.
        const __m512i keys = _mm512_loadu_si512(in);
        const __mmask32 ascii =
            _mm512_testn_epi16_mask(keys, not_ascii_bits) & _mm512_test_epi16_mask(keys, keys);
        if (ascii == 0xFFFFFFFFu) {
            _mm256_storeu_si256(
                reinterpret_cast<__m256i *>(out),
                _mm512_maskz_cvtepi16_epi8(~__mmask32(0), _mm512_srli_epi16(keys, 8)));
            in += 64;
            out += 32;
            continue;
        }
        // Thirty-two probes, collected on the stack.
        alignas(64) uint16_t gathered[32];
#pragma GCC unroll 32
        for (int i = 0; i < 32; ++i) {
            uint16_t key;
            memcpy(&key, in + 2 * i, sizeof key);
            gathered[i] = index[key];
        }
        const __m512i entries = _mm512_load_si512(gathered);
        const __mmask32 stop = _mm512_testn_epi16_mask(entries, entries);
        // Every byte of a code is nonzero, so the zero bytes are exactly the
        // ones after one-byte codes.
        const unsigned plain = stop ? unsigned(_tzcnt_u32(stop)) : 32u;
        const __mmask64 keep = _bzhi_u64(_mm512_test_epi8_mask(entries, entries), 2 * plain);
        const size_t written = size_t(_mm_popcnt_u64(keep));
        _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ull, unsigned(written)),
                                _mm512_maskz_compress_epi8(keep, entries));
        out += written;
        in += 2 * plain;
        if (stop) return {in, out};
    }
    return ucs2be_to_euckr_scalar(in, in_end, out, out_end);
}

}  // namespace icv::euckr

#endif
