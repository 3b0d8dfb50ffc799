// The UTF-8 decoder's vector kernel: UTF-8 text of one-, two- and three-byte
// characters to UCS-2BE, thirty-two input bytes a step with AVX-512 (BW and
// VBMI2). Every byte position gets the code point a character starting there
// would have; the positions where characters start are kept by a compress.
//
// A block of ASCII is only widened, 64 or 32 bytes a step. Any other step
// takes the characters that start in its first thirty bytes. It stops,
// leaving the rest to the decoder's rule, at a block with anything else: a
// four-byte character, a misplaced or missing continuation byte, an overlong
// form, a surrogate, and (when stop_e1 is set) any character of U+1000-U+1FFF,
// among them the conjoining jamo that the decoder composes.
#ifndef ICV_KERNELS_UTF8_DECODE_AVX512_H
#define ICV_KERNELS_UTF8_DECODE_AVX512_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
#include <immintrin.h>
#define ICV_UTF8_DECODE_AVX512 1
#endif

namespace icv::utf {

#if defined(ICV_UTF8_DECODE_AVX512)

#define ICV_UTF8_DECODE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx512vl,bmi,popcnt")))

// Decodes in[0, len) into out while whole steps go (room: bytes of out; a
// step needs 34 input bytes and 64 bytes of room). Returns the input bytes
// consumed and adds the bytes written to written.
ICV_UTF8_DECODE_TARGET inline size_t decode_utf8_avx512(const unsigned char *in, size_t len,
                                                        unsigned char *out, size_t room,
                                                        size_t &written, bool stop_e1) {
    size_t pos = 0, w = 0;
    const __m256i x80 = _mm256_set1_epi8(char(0x80));
    while (len - pos >= 34 && room - w >= 64) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + pos));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + pos + 1));
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + pos + 2));
        const uint32_t ascii = ~uint32_t(_mm256_movemask_epi8(b));
        if (ascii == 0xFFFFFFFFu) {
            // Thirty-two ASCII bytes: all of them go.
            _mm512_storeu_si512(out + w, _mm512_slli_epi16(_mm512_cvtepu8_epi16(b), 8));
            pos += 32;
            w += 64;
            // More of it, 64 bytes a step.
            while (len - pos >= 64 && room - w >= 128) {
                const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + pos));
                const __m256i v1 =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + pos + 32));
                if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) != 0) break;
                _mm512_storeu_si512(out + w, _mm512_slli_epi16(_mm512_cvtepu8_epi16(v0), 8));
                _mm512_storeu_si512(out + w + 64, _mm512_slli_epi16(_mm512_cvtepu8_epi16(v1), 8));
                pos += 64;
                w += 128;
            }
            continue;
        }
        const uint32_t cont =
            _mm256_cmpeq_epi8_mask(_mm256_and_si256(b, _mm256_set1_epi8(char(0xC0))), x80);
        const uint32_t lead2 = _mm256_cmpeq_epi8_mask(
            _mm256_and_si256(b, _mm256_set1_epi8(char(0xE0))), _mm256_set1_epi8(char(0xC0)));
        const uint32_t lead3 = _mm256_cmpeq_epi8_mask(
            _mm256_and_si256(b, _mm256_set1_epi8(char(0xF0))), _mm256_set1_epi8(char(0xE0)));
        // Every byte is one of the four kinds, and the continuations are
        // exactly those the leads call for.
        if ((ascii | cont | lead2 | lead3) != 0xFFFFFFFFu) break;
        if (cont != uint32_t((lead2 << 1) | (lead3 << 1) | (lead3 << 2))) break;
        const uint32_t c0c1 = _mm256_cmplt_epu8_mask(b, _mm256_set1_epi8(char(0xC2))) & lead2;
        const uint32_t e1 = _mm256_cmpeq_epi8_mask(b, _mm256_set1_epi8(char(0xE1))) & lead3;
        // A jamo just past the block may compose with the block's last
        // syllable.
        if (c0c1 != 0 || (stop_e1 && (e1 != 0 || in[pos + 32] == 0xE1 || in[pos + 33] == 0xE1)))
            break;

        const __m512i B0 = _mm512_cvtepu8_epi16(b);
        const __m512i B1 = _mm512_cvtepu8_epi16(b1);
        const __m512i B2 = _mm512_cvtepu8_epi16(b2);
        const __m512i low6_1 = _mm512_and_si512(B1, _mm512_set1_epi16(0x3F));
        const __m512i low6_2 = _mm512_and_si512(B2, _mm512_set1_epi16(0x3F));
        const __m512i cp2 = _mm512_or_si512(
            _mm512_slli_epi16(_mm512_and_si512(B0, _mm512_set1_epi16(0x1F)), 6), low6_1);
        const __m512i cp3 = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi16(B0, 12), _mm512_slli_epi16(low6_1, 6)), low6_2);
        // Overlong three-byte forms and surrogates.
        const uint32_t bad3 =
            (_mm512_cmplt_epu16_mask(cp3, _mm512_set1_epi16(0x800)) |
             _mm512_cmpeq_epi16_mask(_mm512_and_si512(cp3, _mm512_set1_epi16(short(0xF800))),
                                     _mm512_set1_epi16(short(0xD800)))) &
            lead3;
        if (bad3 != 0) break;
        __m512i cp = _mm512_mask_mov_epi16(B0, lead2, cp2);
        cp = _mm512_mask_mov_epi16(cp, lead3, cp3);
        // The characters that start in the first thirty bytes.
        const uint32_t starts = ascii | lead2 | lead3;
        const uint32_t taken = starts & 0x3FFFFFFFu;
        const size_t consumed = 30 + size_t(_tzcnt_u32((starts >> 30) | 4u));
        const __m512i units = _mm512_maskz_compress_epi16(taken, cp);
        const __m512i be =
            _mm512_or_si512(_mm512_slli_epi16(units, 8), _mm512_srli_epi16(units, 8));
        _mm512_storeu_si512(out + w, be);
        w += 2 * size_t(__builtin_popcount(taken));
        pos += consumed;
    }
    written += w;
    return pos;
}

// The line feeds of in[0, len): returns how many, and sets last to the
// index of the last of them (untouched when there is none). For a stretch the
// kernel decoded to ASCII alone, where they are the text's line feeds, in
// half the bytes.
ICV_UTF8_DECODE_TARGET inline size_t count_line_feeds(const unsigned char *in, size_t len,
                                                      size_t &last) {
    const __m512i lf = _mm512_set1_epi8('\n');
    size_t count = 0;
    for (size_t i = 0; i < len; i += 64) {
        const __mmask64 valid = len - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (len - i)) - 1;
        const uint64_t m =
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_maskz_loadu_epi8(valid, in + i), lf);
        if (m == 0) continue;
        count += size_t(__builtin_popcountll(m));
        last = i + 63 - size_t(__builtin_clzll(m));
    }
    return count;
}

inline bool has_avx512_decode() {
    static const bool yes = __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("avx512vl");
    return yes;
}

#undef ICV_UTF8_DECODE_TARGET
#endif

}  // namespace icv::utf

#endif
