// The scan of the UCS-2 decoder: the first unit of a UCS-2 text whose high
// byte is 0x11 (the conjoining jamo, U+1100-U+11FF), sixty-four bytes at a
// time with AVX-512 (BW), sixteen with SSE2. Returns its byte offset, or len rounded down to whole units.
#ifndef ICV_KERNELS_UTF16_SCAN_H
#define ICV_KERNELS_UTF16_SCAN_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
#include <immintrin.h>
#endif

namespace icv::utf {

#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
__attribute__((target("avx512f,avx512bw,bmi"))) inline size_t find_jamo_unit_avx512(
    const unsigned char *in, size_t whole, bool little) {
    const __m512i jamo = _mm512_set1_epi8(0x11);
    const uint64_t lanes = little ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
    size_t pos = 0;
    for (; whole - pos >= 64; pos += 64) {
        const uint64_t hit = _mm512_mask_cmpeq_epi8_mask(lanes, _mm512_loadu_si512(in + pos), jamo);
        if (hit != 0) return pos + (size_t(_tzcnt_u64(hit)) & ~size_t(1));
    }
    return pos;
}

inline bool has_avx512_jamo_scan() {
    static const bool yes = __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif

// little: the high byte is the second of each unit.
inline size_t find_jamo_unit(const unsigned char *in, size_t len, bool little) {
    const size_t whole = len & ~size_t(1);
    size_t pos = 0;
    const size_t high = little ? 1 : 0;
#if defined(__x86_64__) && !defined(ICV_UTF_SCALAR)
    if (has_avx512_jamo_scan()) {
        pos = find_jamo_unit_avx512(in, whole, little);
        if (pos < (whole & ~size_t(63))) return pos;
    }
#endif
#if defined(__SSE2__) && !defined(ICV_UTF_SCALAR)
    const __m128i jamo = _mm_set1_epi8(0x11);
    const unsigned lanes = little ? 0xAAAA : 0x5555;
    while (whole - pos >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + pos));
        const unsigned hit = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, jamo))) & lanes;
        if (hit != 0) return pos + (size_t(__builtin_ctz(hit)) & ~size_t(1));
        pos += 16;
    }
#endif
    for (; pos < whole; pos += 2)
        if (in[pos + high] == 0x11) return pos;
    return whole;
}

}  // namespace icv::utf

#endif
