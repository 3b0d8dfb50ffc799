// The UTF-8 encoder's AVX-512 kernel: sixteen UCS-2BE units (no surrogates) a
// step. Every unit is spread to a 32-bit lane holding its one, two or three
// bytes, as in the AVX2 kernel, and a byte compress (VBMI2) keeps the bytes
// the lengths call for, so no table is needed.
#ifndef ICV_KERNELS_UTF8_ENCODE_AVX512_H
#define ICV_KERNELS_UTF8_ENCODE_AVX512_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
#include <immintrin.h>
#define ICV_UTF8_ENCODE_AVX512 1
#endif

namespace icv::utf {

#if defined(ICV_UTF8_ENCODE_AVX512)

// Encodes whole steps of sixteen units of in (UCS-2BE) while units allow;
// returns the units encoded and adds the bytes written to out_len. out needs
// room for three bytes a unit and 64 more.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,avx512vl,bmi2,popcnt"))) inline size_t
encode_utf8_avx512(const unsigned char *in, size_t units, unsigned char *out, size_t &out_len) {
    size_t i = 0;
    unsigned char *o = out;
    for (; units - i >= 16; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * i));
        v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));  // native order
        // The zero-masked forms throughout: the plain ones start from an
        // undefined register, which GCC 12 warns about.
        const __m512i u = _mm512_maskz_cvtepu16_epi32(0xFFFF, v);
        const __mmask16 ge80 = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x7F));
        const __mmask16 ge800 = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x7FF));
        const __m512i low6 = _mm512_and_si512(u, _mm512_set1_epi32(0x3F));
        const __m512i mid6 =
            _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, u, 6), _mm512_set1_epi32(0x3F));
        const __m512i x80 = _mm512_set1_epi32(0x80);
        // Two bytes: 110xxxxx 10xxxxxx; three: 1110xxxx 10xxxxxx 10xxxxxx.
        const __m512i two = _mm512_or_si512(
            _mm512_or_si512(_mm512_set1_epi32(0xC0), _mm512_maskz_srli_epi32(0xFFFF, u, 6)),
            _mm512_maskz_slli_epi32(0xFFFF, _mm512_or_si512(x80, low6), 8));
        const __m512i three = _mm512_or_si512(
            _mm512_or_si512(_mm512_set1_epi32(0xE0), _mm512_maskz_srli_epi32(0xFFFF, u, 12)),
            _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, _mm512_or_si512(x80, mid6), 8),
                            _mm512_maskz_slli_epi32(0xFFFF, _mm512_or_si512(x80, low6), 16)));
        __m512i lanes = _mm512_mask_mov_epi32(u, ge80, two);
        lanes = _mm512_mask_mov_epi32(lanes, ge800, three);
        // Byte 0 of every lane, byte 1 of two- and three-byte ones, byte 2
        // of three-byte ones.
        const uint64_t keep = 0x1111111111111111ULL |
                              _pdep_u64(uint64_t(ge80), 0x2222222222222222ULL) |
                              _pdep_u64(uint64_t(ge800), 0x4444444444444444ULL);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, lanes));
        o += _mm_popcnt_u64(keep);
    }
    out_len += size_t(o - out);
    return i;
}

inline bool has_avx512_encode() {
    static const bool yes = __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    return yes;
}

#endif

}  // namespace icv::utf

#endif
