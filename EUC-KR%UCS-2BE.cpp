// The decoding module's binding: EUC-KR is the source, UCS-2BE the target, and
// the hangul make-up form (hangul_makeup.h) is read as one syllable through
// the engine's composition table.
//
// Besides opening, the binding gives the engine a loop specialised for this
// pair, with both descriptors known at compile time so that their slots are
// inlined, and a run converter for the characters that need none of the
// loop's special cases: ASCII, and two-byte codes with a character other than
// the filler that opens a make-up form.
#include <string.h>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "encodings/EUC-KR_decoding.h"
#include "encodings/UCS-2.h"
#include "encodings/hangul_makeup.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

namespace {

// Writes a UCS-2 value as two bytes, most significant first, in one store.
inline void store_be16(unsigned char *out, uint32_t u) {
    const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(u));
    memcpy(out, &be, sizeof be);
}

struct euckr_ucs2be_pair {
    static constexpr const encoding_desc &from(const iconv_state *) {
        return icv::euckr::euckr_decoding_desc_value;
    }
    static constexpr const encoding_desc &to(const iconv_state *) {
        return icv::ucs2::ucs2be_desc_value;
    }
    static constexpr bool from_wchar(const iconv_state *) { return false; }
    static constexpr bool to_wchar(const iconv_state *) { return false; }
    static constexpr bool same_desc(const iconv_state *) { return false; }
    static constexpr const comp_item *comp_table(const iconv_state *) {
        return icv::hangul::makeup_table.data();
    }
    static constexpr inc_to_inc_fn inc_to_inc(const iconv_state *) { return nullptr; }
    // The make-up table follows a rule: matching by it costs a few tests
    // where the engine's scan of 11,172 entries would cost thousands.
    static int32_t compose_match(const uint32_t *buf, size_t len, uint32_t *key) {
        return icv::hangul::makeup_match(buf, len, key);
    }

    static void plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
};

// Run kernels: each converts the characters of [in, in_end) while each is
// ASCII other than NUL or a two-byte code with a character other than the
// filler and fits whole in [out, out_end), and returns where it stopped:
// before the first other character (NUL, the filler, illegal bytes, a code
// without a character, a lead byte at the end) or the first that does not
// fit. All kernels write the same bytes.
//
// The index gives every such character its UCS-2 value and 0 for every other
// byte or pair, so one probe decides: the probe is the byte itself for ASCII
// and the two bytes for a lead byte of 0x80 or above.
struct run_end {
    const unsigned char *in;
    unsigned char *out;
};
using run_kernel = run_end (*)(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

const uint16_t *index_table() {
    return icv::euckr::euc2uni_index.data();
}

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
run_end decode_scalar(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                      unsigned char *out_end) {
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

#if defined(__x86_64__) && !defined(ICV_DECODER_KERNEL_SCALAR)
#define ICV_DECODE_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
// The masked forms of the intrinsics, with every lane selected, leave no lane
// undefined, which the plain forms' definitions do.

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
ICV_DECODE_AVX512 run_end decode_avx512(const unsigned char *in, const unsigned char *in_end,
                                        unsigned char *out, unsigned char *out_end) {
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
    return decode_scalar(in, in_end, out, out_end);
}
#endif

}  // namespace

// The kernel this process uses, chosen once when the module is relocated: an
// indirect function whose resolver reads only the CPU's features. A module
// built with ICV_DECODER_KERNEL_SCALAR takes the scalar kernel everywhere (the
// tests build one, so that both kernels are checked on a machine that has
// AVX-512).
extern "C" __attribute__((visibility("hidden"))) run_kernel icv_choose_decode_kernel() {
#if defined(__x86_64__) && !defined(ICV_DECODER_KERNEL_SCALAR)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        return decode_avx512;
#endif
    return decode_scalar;
}

namespace {

run_end decode_run(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                   unsigned char *out_end) __attribute__((ifunc("icv_choose_decode_kernel")));

// Converts the plain characters at the input, commits each one whole, and
// stops before the first that the loop has to take; a composition held from
// the previous call goes first, so the run starts only when none is held.
void euckr_ucs2be_pair::plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    if (st->comp_buf_len != 0 || *inbytesleft == 0 || *outbytesleft < 2) return;
    // Writing the first character settles the byte order, as a write would.
    auto *ud = static_cast<icv::unicode_udata *>(st->to_enc_udata);
    if (ud != nullptr && !ud->endian_known) icv::assign_endianness(ud);
    const auto *const in = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out = reinterpret_cast<unsigned char *>(*outbuf);
    const run_end e = decode_run(in, in + *inbytesleft, out, out + (*outbytesleft & ~size_t(1)));
    const size_t consumed = size_t(e.in - in);
    if (consumed != 0) st->held_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbytesleft -= size_t(e.out - out);
    *outbuf = reinterpret_cast<char *>(e.out);
}

size_t euckr_ucs2be_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    return icv::conversion_call<euckr_ucs2be_pair>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

icv::conversion_loop specialised_loop(const iconv_state *st) {
    const bool plain_pair = st->from_enc == &euckr_desc && st->to_enc == &ucs2be_desc &&
                            !st->from_wchar && !st->to_wchar &&
                            st->comp_table == icv::hangul::makeup_table.data() &&
                            st->comp_len == icv::hangul::makeup_table.size() &&
                            st->comp_mode == 0 && st->inc_to_inc == nullptr;
    return plain_pair ? euckr_ucs2be_loop : nullptr;
}

}  // namespace

const icv::binding icv::module_binding = {&euckr_desc,
                                          &ucs2be_desc,
                                          specialised_loop,
                                          icv::hangul::makeup_table.data(),
                                          icv::hangul::makeup_table.size(),
                                          0};
