// The scalar decoding kernel: one character at a time, in blocks of sixteen
// bytes decided from their high-bit mask, with SSE2 where the compiler
// targets it.
#include "kernels/euckr/decode_steps.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace icv::kernels {
namespace {

using decode::index_table;
using decode::store_be16;

// The places where characters start in N bytes (16 or 32) whose high-bit
// mask is `high`, the first byte starting one: every byte below 0x80, and
// every other byte of each run of high bytes from the run's first. Adding a
// run's first bit carries through the run, which finds the runs that begin at
// an odd place. `lead`: the first bytes of pairs; `cut`: a pair that ends past
// the N bytes (not in `lead`). False when a lead byte is followed by a byte
// below 0x80, which is no plain character.
struct block_starts {
    uint32_t starts, lead, cut;
};
template <unsigned N>
inline bool find_starts(uint32_t high32, block_starts &b) {
    constexpr uint64_t all = (uint64_t(1) << N) - 1, last = uint64_t(1) << (N - 1);
    constexpr uint64_t odd = 0xAAAAAAAAu & all, even = 0x55555555u & all;
    const uint64_t high = high32;
    const uint64_t odd_firsts = high & ~(high << 1) & odd;
    const uint64_t odd_runs = high & ~(high + odd_firsts);
    uint64_t lead = (odd_runs & odd) | (high & ~odd_runs & even);
    b.cut = uint32_t(lead & last);
    lead &= all & ~last;
    b.lead = uint32_t(lead);
    b.starts = uint32_t((~high & all) | lead);
    return ((lead << 1) & ~high) == 0;
}

#ifdef __SSE2__
// Sixteen ASCII bytes v, none of them NUL, each written with a zero high byte.
inline void ascii_block(__m128i v, unsigned char *out) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(zero, v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(zero, v));
}

// The index key of every place of the sixteen bytes v at in: the byte and the
// next one where `lead` marks a pair's first byte, the byte alone elsewhere
// (the byte after the block is read).
inline void block_keys(__m128i v, const unsigned char *in, uint32_t lead, uint16_t *keys) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 1));
    // Lane i of each half: the bit of place i in `lead`, widened to a mask.
    const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i lead_lo =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(lead)), bits), bits);
    const __m128i lead_hi =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(lead >> 8)), bits), bits);
    const __m128i pair_lo = _mm_unpacklo_epi8(next, v), pair_hi = _mm_unpackhi_epi8(next, v);
    const __m128i one_lo = _mm_unpacklo_epi8(v, zero), one_hi = _mm_unpackhi_epi8(v, zero);
    _mm_store_si128(
        reinterpret_cast<__m128i *>(keys),
        _mm_or_si128(_mm_and_si128(lead_lo, pair_lo), _mm_andnot_si128(lead_lo, one_lo)));
    _mm_store_si128(
        reinterpret_cast<__m128i *>(keys + 8),
        _mm_or_si128(_mm_and_si128(lead_hi, pair_hi), _mm_andnot_si128(lead_hi, one_hi)));
}

// Converts the N bytes at in (16 or 32, in v[0] and v[1]; the byte after them
// is read) when they hold only plain characters, one of them perhaps cut by
// the end and left for later; false, with nothing counted, otherwise. There
// must be room for N characters.
template <unsigned N>
inline bool mixed_block(const unsigned char *&in, unsigned char *&out, const uint16_t *index,
                        const __m128i *v, uint32_t high) {
    block_starts b;
    if (!find_starts<N>(high, b)) return false;
    // The filler opens a make-up form, which the loop takes.
    constexpr uint32_t filler = icv::hangul::FILLER_CODE;
    uint32_t filler_lead = 0, filler_trail = 0;
    for (unsigned part = 0; part < N / 16; ++part) {
        const __m128i l = _mm_cmpeq_epi8(v[part], _mm_set1_epi8(char(filler >> 8)));
        const __m128i t = _mm_cmpeq_epi8(v[part], _mm_set1_epi8(char(filler & 0xFF)));
        filler_lead |= uint32_t(_mm_movemask_epi8(l)) << (16 * part);
        filler_trail |= uint32_t(_mm_movemask_epi8(t)) << (16 * part);
    }
    uint32_t bad = b.lead & filler_lead & (filler_trail >> 1);
    alignas(16) uint16_t keys[N];
    for (unsigned part = 0; part < N / 16; ++part)
        block_keys(v[part], in + 16 * part, b.lead >> (16 * part), keys + 16 * part);
    unsigned char *o = out;
    for (uint32_t bits = b.starts; bits != 0; bits &= bits - 1) {
        const uint32_t u = index[keys[__builtin_ctz(bits)]];
        bad |= uint32_t(u == 0);
        store_be16(o, u);
        o += 2;
    }
    if (bad != 0) return false;
    in += b.cut ? N - 1 : N;
    out = o;
    return true;
}
#endif

// Eight pairs at fixed places, so that their lookups do not wait for each
// other; false when one of them is not a plain character (what was written
// is then written again).
inline bool pairs_block(const unsigned char *in, unsigned char *out, const uint16_t *index) {
    uint32_t bad = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t key = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
        const uint32_t u = index[key];
        bad |= uint32_t(u == 0) | uint32_t(key == icv::hangul::FILLER_CODE);
        store_be16(out + 2 * i, u);
    }
    return bad == 0;
}

// One character at a time, in blocks of sixteen bytes decided from their
// high-bit mask: sixteen ASCII bytes at once (SSE2); eight pairs at fixed
// places, so that their lookups do not wait for each other; mixed blocks,
// thirty-two bytes where there are as many, by the places of their
// characters. A block that holds anything but plain characters is taken
// again one character at a time, which stops at the right place.
}  // namespace

run_end euckr_to_ucs2be_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end) {
    const uint16_t *const index = index_table();
    // Converts one character whose two bytes are in the input; false when it
    // is not a plain character.
    const auto one = [&]() {
        const uint32_t b0 = in[0];
        const uint32_t two = b0 >> 7;
        const uint32_t key = two ? (b0 << 8 | in[1]) : b0;
        const uint32_t u = index[key];
        if (u == 0 || key == icv::hangul::FILLER_CODE) return false;
        store_be16(out, u);
        out += 2;
        in += 1 + two;
        return true;
    };

    constexpr ptrdiff_t BLOCK = 16;  // input bytes
    while (in_end - in >= BLOCK && out_end - out >= 2 * BLOCK) {
#ifdef __SSE2__
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i zero = _mm_setzero_si128();
        const uint32_t high = uint32_t(_mm_movemask_epi8(v));
        if ((high | uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) == 0) {
            ascii_block(v, out);
            in += BLOCK;
            out += 2 * BLOCK;
            continue;
        }
        if (high == 0xFFFF) {
            if (pairs_block(in, out, index)) {
                in += BLOCK;
                out += BLOCK;
                continue;
            }
        } else {
            // Mixed text: thirty-two bytes at a time, so that the loop over
            // their characters ends, mispredicted, half as often; sixteen
            // where there are fewer, or where the second half holds what
            // the loop must take.
            const auto mixed32 = [&] {
                const __m128i halves[2] = {
                    v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + BLOCK))};
                const uint32_t high2 = high | uint32_t(_mm_movemask_epi8(halves[1])) << 16;
                return mixed_block<2 * BLOCK>(in, out, index, halves, high2);
            };
            if ((in_end - in > 2 * BLOCK && out_end - out >= 4 * BLOCK && mixed32()) ||
                (in_end - in > BLOCK && mixed_block<BLOCK>(in, out, index, &v, high)))
                continue;
        }
#endif
        // At least BLOCK / 2 characters, each of at most two bytes, fit the
        // input and the output checked above.
        for (ptrdiff_t i = 0; i < BLOCK / 2; ++i)
            if (!one()) return {in, out};
    }
    while (in_end - in >= 2 && out != out_end)
        if (!one()) return {in, out};
    // One byte left: only an ASCII character is complete.
    if (in != in_end && out != out_end && *in < 0x80 && *in != 0) {
        out[0] = 0;
        out[1] = *in++;
        out += 2;
    }
    return {in, out};
}

}  // namespace icv::kernels
