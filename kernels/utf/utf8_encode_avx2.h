// The UTF-8 encoder's vector kernel: UCS-2BE units (no surrogates) to UTF-8,
// four units a step. Every unit is spread to a 32-bit lane holding its one,
// two or three bytes, and one byte shuffle, chosen by the lengths of the four,
// packs them. The shuffle needs SSSE3; the code is built for AVX2 so that it
// is VEX-encoded: legacy SSE code run after a kernel that leaves the upper
// halves of the vector registers in use (as the decoding module's AVX-512
// kernel does) pays a transition penalty on every instruction, which made
// the SSSE3 build three times slower here.
#ifndef ICV_KERNELS_UTF8_ENCODE_AVX2_H
#define ICV_KERNELS_UTF8_ENCODE_AVX2_H

#include <array>
#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ICV_UTF_SCALAR)
#include <immintrin.h>
#define ICV_UTF8_ENCODE_AVX2 1
#endif

namespace icv::utf {

#if defined(ICV_UTF8_ENCODE_AVX2)

// Per pair of masks (bit k of the low four: unit k is U+0080 or above; of the
// high four: U+0800 or above), the shuffle that packs the lanes' bytes, and
// the number of bytes.
struct PackStep {
    std::array<uint8_t, 16> shuffle;
    uint8_t length;
};

constexpr std::array<PackStep, 256> make_pack_steps() {
    std::array<PackStep, 256> steps{};
    for (unsigned m = 0; m < 256; ++m) {
        PackStep s{};
        for (auto &b : s.shuffle) b = 0x80;
        unsigned n = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned len = (m >> (k + 4) & 1) ? 3 : (m >> k & 1) ? 2 : 1;
            for (unsigned j = 0; j < len; ++j) s.shuffle[n++] = uint8_t(4 * k + j);
        }
        s.length = uint8_t(n);
        steps[m] = s;
    }
    return steps;
}

inline constexpr std::array<PackStep, 256> PACK_STEPS = make_pack_steps();

// Four units in 32-bit lanes to their packed UTF-8 at out (16 bytes written).
__attribute__((target("avx2"))) inline unsigned pack_four(__m128i u, unsigned char *out) {
    const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    const __m128i low6 = _mm_and_si128(u, _mm_set1_epi32(0x3F));
    const __m128i mid6 = _mm_and_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0x3F));
    const __m128i x80 = _mm_set1_epi32(0x80);
    // Two bytes: 110xxxxx 10xxxxxx; three: 1110xxxx 10xxxxxx 10xxxxxx.
    const __m128i two = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xC0), _mm_srli_epi32(u, 6)),
                                     _mm_slli_epi32(_mm_or_si128(x80, low6), 8));
    const __m128i three = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xE0), _mm_srli_epi32(u, 12)),
                                       _mm_or_si128(_mm_slli_epi32(_mm_or_si128(x80, mid6), 8),
                                                    _mm_slli_epi32(_mm_or_si128(x80, low6), 16)));
    __m128i lanes = _mm_or_si128(_mm_andnot_si128(ge80, u), _mm_and_si128(ge80, two));
    lanes = _mm_or_si128(_mm_andnot_si128(ge800, lanes), _mm_and_si128(ge800, three));
    const unsigned m = unsigned(_mm_movemask_ps(_mm_castsi128_ps(ge80))) |
                       unsigned(_mm_movemask_ps(_mm_castsi128_ps(ge800))) << 4;
    const PackStep &s = PACK_STEPS[m];
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.shuffle.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(lanes, shuffle));
    return s.length;
}

// Four units in 32-bit lanes, each below U+0080 or at U+0800 and above, to
// their packed UTF-8 at out (16 bytes written): pack_four without the
// two-byte form, for text without such units (hangul, hanja and ASCII).
__attribute__((target("avx2"))) inline unsigned pack_four_no_two(__m128i u, unsigned char *out) {
    const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i x80 = _mm_set1_epi32(0x80);
    const __m128i three = _mm_or_si128(
        _mm_or_si128(_mm_set1_epi32(0xE0), _mm_srli_epi32(u, 12)),
        _mm_or_si128(
            _mm_slli_epi32(
                _mm_or_si128(x80, _mm_and_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0x3F))), 8),
            _mm_slli_epi32(_mm_or_si128(x80, _mm_and_si128(u, _mm_set1_epi32(0x3F))), 16)));
    const __m128i lanes = _mm_or_si128(_mm_andnot_si128(ge80, u), _mm_and_si128(ge80, three));
    const unsigned m = unsigned(_mm_movemask_ps(_mm_castsi128_ps(ge80))) * 0x11;
    const PackStep &s = PACK_STEPS[m];
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.shuffle.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(lanes, shuffle));
    return s.length;
}

// Encodes whole steps of eight units of in (UCS-2BE) while units allow;
// returns the units encoded and adds the bytes written to out_len. out needs
// room for three bytes a unit and 16 more. Eight ASCII units are narrowed in
// one step; eight without a two-byte unit skip that form.
__attribute__((target("avx2"))) inline size_t encode_utf8_avx2(const unsigned char *in,
                                                               size_t units, unsigned char *out,
                                                               size_t &out_len) {
    size_t i = 0;
    unsigned char *o = out;
    const __m128i zero = _mm_setzero_si128();
    // Each 16-bit lane of the input as loaded holds a unit with its bytes
    // swapped (high byte low): ASCII has only bits of 0x7F00 set.
    const __m128i not_ascii = _mm_set1_epi16(short(0x80FF));
    for (; units - i >= 8; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
        if (_mm_testz_si128(raw, not_ascii)) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o),
                             _mm_packus_epi16(_mm_srli_epi16(raw, 8), zero));
            o += 8;
            continue;
        }
        const __m128i v = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));
        // Unsigned compares, as signed ones of the values moved down by 0x8000.
        const __m128i low = _mm_add_epi16(v, _mm_set1_epi16(-0x8000));
        const __m128i ascii = _mm_cmplt_epi16(low, _mm_set1_epi16(-0x8000 + 0x80));
        const __m128i two =
            _mm_andnot_si128(ascii, _mm_cmplt_epi16(low, _mm_set1_epi16(-0x8000 + 0x800)));
        if (_mm_movemask_epi8(two) == 0) {
            o += pack_four_no_two(_mm_unpacklo_epi16(v, zero), o);
            o += pack_four_no_two(_mm_unpackhi_epi16(v, zero), o);
            continue;
        }
        o += pack_four(_mm_unpacklo_epi16(v, zero), o);
        o += pack_four(_mm_unpackhi_epi16(v, zero), o);
    }
    out_len += size_t(o - out);
    return i;
}

inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

}  // namespace icv::utf

#endif
