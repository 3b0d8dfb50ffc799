// The AVX-512 decoding kernel: sixty-four input bytes at a time, the scalar
// kernel for the rest.
#include "kernels/euckr/decode_steps.h"

#ifdef ICV_KERNELS_X86_64
#include <immintrin.h>

namespace icv::kernels {
namespace {

using decode::index_table;

#define ICV_DECODE_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
// The masked forms of the intrinsics, with every lane selected, leave no lane
// undefined, which the unmasked forms' definitions do.

// The sixteen-bit values of `lanes` keys from the index, from the first lane
// of `keys` (at most 32): two gathers of sixteen lanes, the second only when
// needed. Four bytes are read at each key's entry; the index has room past
// its last entry for that. Lanes past `lanes` are 0.
ICV_DECODE_AVX512 inline __m512i lookup32(__m512i keys, uint32_t lanes) {
    const uint16_t *const index = index_table();
    const __mmask32 used = __mmask32(_bzhi_u32(~0u, lanes));
    const __m512i k0 =
        _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xFF, keys, 0));
    const __m512i u0 =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), __mmask16(used), k0, index, 2);
    __m512i u1 = _mm512_setzero_si512();
    if (lanes > 16) {
        const __m512i k1 =
            _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm512_maskz_extracti64x4_epi64(0xFF, keys, 1));
        u1 = _mm512_mask_i32gather_epi32(u1, __mmask16(used >> 16), k1, index, 2);
    }
    // The low halves of the 32 lanes, in order.
    const __m512i low_words =
        _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                         24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_permutex2var_epi16(u0, low_words, u1);
}

// The places of the first `lanes` of 32 values that are not plain
// characters: no character in the index (0), or the filler's key.
ICV_DECODE_AVX512 inline uint32_t not_plain(__m512i keys, __m512i u, uint32_t lanes) {
    const __mmask32 used = __mmask32(_bzhi_u32(~0u, lanes));
    return _mm512_mask_testn_epi16_mask(used, u, u) |
           _mm512_mask_cmpeq_epi16_mask(used, keys,
                                        _mm512_set1_epi16(short(icv::hangul::FILLER_CODE)));
}

// Thirty-two native sixteen-bit values as big-endian bytes at out, the first
// `count` of them (at most 32).
ICV_DECODE_AVX512 inline void store_be32(unsigned char *out, __m512i w, uint32_t count) {
    _mm512_mask_storeu_epi16(out, __mmask32(_bzhi_u32(~0u, count)), _mm512_shldi_epi16(w, w, 8));
}

// Sixty-four input bytes at a time: sixty-four ASCII bytes widened; 32 pairs
// as the byte-swapped words of the block, two gathers from the index; and
// mixed blocks by the places of their characters from the high-bit mask (as
// find_starts, on 64 bits): the lead and trail bytes of the pairs compressed
// together (VBMI2) and interleaved into keys, looked up by at most two
// gathers, the first bytes of all characters compressed and widened, and the
// pairs' values expanded into their characters' places. A pair cut by the
// block's end is left to the next block. A block with anything but plain
// characters, and the end of the input, go to the scalar kernel.
}  // namespace

ICV_DECODE_AVX512 run_end euckr_to_ucs2be_avx512(const unsigned char *in,
                                                 const unsigned char *in_end, unsigned char *out,
                                                 unsigned char *out_end) {
    constexpr ptrdiff_t BLOCK = 64;
    constexpr uint64_t ODD = 0xAAAAAAAAAAAAAAAAull, EVEN = 0x5555555555555555ull;
    // Interleaves trail bytes (first source) and lead bytes into words whose
    // value is lead << 8 | trail.
    alignas(64) static constexpr unsigned char interleave[64] = {
        0,  64, 1,  65, 2,  66, 3,  67, 4,  68, 5,  69, 6,  70, 7,  71, 8,  72, 9,  73, 10, 74,
        11, 75, 12, 76, 13, 77, 14, 78, 15, 79, 16, 80, 17, 81, 18, 82, 19, 83, 20, 84, 21, 85,
        22, 86, 23, 87, 24, 88, 25, 89, 26, 90, 27, 91, 28, 92, 29, 93, 30, 94, 31, 95};
    const __m512i weave = _mm512_load_si512(interleave);
    while (in_end - in >= BLOCK && out_end - out >= 2 * BLOCK) {
        const __m512i v = _mm512_loadu_si512(in);
        const uint64_t high = _mm512_movepi8_mask(v);
        if (high == 0) {
            if (_mm512_testn_epi8_mask(v, v) != 0) break;
            const __m512i w0 = _mm512_maskz_cvtepu8_epi16(
                ~__mmask32(0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 0));
            const __m512i w1 = _mm512_maskz_cvtepu8_epi16(
                ~__mmask32(0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
            _mm512_storeu_si512(out, _mm512_slli_epi16(w0, 8));
            _mm512_storeu_si512(out + BLOCK, _mm512_slli_epi16(w1, 8));
            in += BLOCK;
            out += 2 * BLOCK;
            continue;
        }
        if (high == ~uint64_t(0)) {
            const __m512i keys = _mm512_shldi_epi16(v, v, 8);
            const __m512i u = lookup32(keys, 32);
            if (not_plain(keys, u, 32) != 0) break;
            store_be32(out, u, 32);
            in += BLOCK;
            out += BLOCK;
            continue;
        }
        const uint64_t odd_firsts = high & ~(high << 1) & ODD;
        const uint64_t odd_runs = high & ~(high + odd_firsts);
        uint64_t lead = (odd_runs & ODD) | (high & ~odd_runs & EVEN);
        const uint64_t cut = lead >> 63;
        lead &= ~(cut << 63);
        const uint64_t trail = lead << 1;
        // A lead byte followed by a byte below 0x80, or NUL (which the loop
        // takes, for string mode).
        if ((trail & ~high) != 0 || _mm512_testn_epi8_mask(v, v) != 0) break;
        const uint64_t starts = ~high | lead;
        const uint32_t count = uint32_t(_mm_popcnt_u64(starts));
        const uint32_t pairs = uint32_t(_mm_popcnt_u64(lead));
        const __m512i firsts = _mm512_maskz_compress_epi8(starts, v);
        const __m512i keys = _mm512_permutex2var_epi8(_mm512_maskz_compress_epi8(trail, v), weave,
                                                      _mm512_maskz_compress_epi8(lead, v));
        const __m512i u = lookup32(keys, pairs);
        if (not_plain(keys, u, pairs) != 0) break;
        // Bit k: the k-th character is a pair.
        const uint64_t is_pair = _pext_u64(lead, starts);
        const __m512i w0 = _mm512_mask_expand_epi16(
            _mm512_maskz_cvtepu8_epi16(~__mmask32(0),
                                       _mm512_maskz_extracti64x4_epi64(0xFF, firsts, 0)),
            __mmask32(is_pair), u);
        store_be32(out, w0, count);
        if (count > 32) {
            // The pairs' values from the first in the second 32 characters.
            const __m512i from = _mm512_add_epi16(
                _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                _mm512_set1_epi16(short(_mm_popcnt_u32(uint32_t(is_pair)))));
            const __m512i w1 = _mm512_mask_expand_epi16(
                _mm512_maskz_cvtepu8_epi16(~__mmask32(0),
                                           _mm512_maskz_extracti64x4_epi64(0xFF, firsts, 1)),
                __mmask32(is_pair >> 32), _mm512_permutexvar_epi16(from, u));
            store_be32(out + BLOCK, w1, count - 32);
        }
        in += BLOCK - ptrdiff_t(cut);
        out += 2 * count;
    }
    return euckr_to_ucs2be_scalar(in, in_end, out, out_end);
}

}  // namespace icv::kernels

#endif
