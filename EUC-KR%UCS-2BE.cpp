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
#ifdef __SSE2__
#include <emmintrin.h>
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

    static void plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
};

// Converts characters while each is ASCII other than NUL or a two-byte code
// with a character other than the filler, commits each one whole, and stops
// before the first other character (NUL, the filler, illegal bytes, a code
// without a character, a lead byte at the end of the input) or the first one
// that does not fit; the loop takes that one. A composition held from the
// previous call goes first, so the run starts only when none is held.
//
// The index gives every such character its UCS-2 value and 0 for every other
// byte or pair, so one probe decides: the probe is the byte itself for ASCII
// and the two bytes for a lead byte of 0x80 or above. Reading is branch-free
// in the width: text that mixes hangul and spaces would otherwise mispredict
// a branch on nearly every word.
void euckr_ucs2be_pair::plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    if (st->comp_buf_len != 0 || *inbytesleft == 0 || *outbytesleft < 2) return;
    // Writing the first character settles the byte order, as a write would.
    auto *ud = static_cast<icv::unicode_udata *>(st->to_enc_udata);
    if (ud != nullptr && !ud->endian_known) icv::assign_endianness(ud);

    const uint16_t *const index = icv::euckr::euc2uni_index.data();
    const auto *const in_begin = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *in = in_begin;
    const auto *const in_end = in + *inbytesleft;
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    auto *const out_end = out + (*outbytesleft & ~size_t(1));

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

    // Blocks of sixteen input bytes, decided from their high-bit mask:
    // sixteen ASCII bytes at once; eight two-byte characters whose places are
    // fixed, so that their lookups do not wait for each other; anything else
    // one character at a time. A block of pairs that holds anything but plain
    // characters (a probe of 0, the filler) is taken again one character at a
    // time, which stops at the right place.
    constexpr ptrdiff_t BLOCK = 16;  // input bytes
    while (in_end - in >= BLOCK && out_end - out >= 2 * BLOCK) {
#ifdef __SSE2__
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i zero = _mm_setzero_si128();
        const uint32_t high = uint32_t(_mm_movemask_epi8(v));
        if ((high | uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) == 0) {
            // Sixteen ASCII bytes, each written with a zero high byte.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(zero, v));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(zero, v));
            in += BLOCK;
            out += 2 * BLOCK;
            continue;
        }
        if (high == 0xFFFF) {
            uint32_t bad = 0;
            for (int i = 0; i < BLOCK / 2; ++i) {
                const uint32_t key = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
                const uint32_t u = index[key];
                bad |= uint32_t(u == 0) | uint32_t(key == icv::hangul::FILLER_CODE);
                store_be16(out + 2 * i, u);
            }
            if (bad == 0) {
                in += BLOCK;
                out += BLOCK;
                continue;
            }
        } else if (in_end - in > BLOCK && out_end - out >= 2 * BLOCK + 2) {
            // Mixed: a character starts at every ASCII byte and at every other
            // byte of each run of high bytes, from the run's first. Adding a
            // run's first bit carries through the run, which finds the runs
            // that begin at an odd place.
            const uint32_t odd_firsts = high & ~(high << 1) & 0xAAAA;
            const uint32_t odd_runs = high & ~(high + odd_firsts);
            uint32_t lead = (odd_runs & 0xAAAA) | (high & ~odd_runs & 0x5555);
            const uint32_t cut = lead & 0x8000;  // a pair that ends past the block
            lead &= 0x7FFF;
            if (((lead << 1) & ~high) == 0) {  // every lead byte has a high trail
                const uint32_t starts = (~high & 0xFFFF) | lead;
                uint32_t bad = 0;
                unsigned char *o = out;
                for (uint32_t bits = starts; bits != 0; bits &= bits - 1) {
                    const unsigned at = unsigned(__builtin_ctz(bits));
                    const uint32_t pair = uint32_t(in[at]) << 8 | in[at + 1];
                    const uint32_t key = (lead >> at) & 1 ? pair : in[at];
                    const uint32_t u = index[key];
                    bad |= uint32_t(u == 0) | uint32_t(key == icv::hangul::FILLER_CODE);
                    store_be16(o, u);
                    o += 2;
                }
                if (bad == 0) {
                    in += cut ? BLOCK - 1 : BLOCK;
                    out = o;
                    continue;
                }
            }
        }
#endif
        // At least BLOCK / 2 characters, each of at most two bytes, fit the
        // input and the output checked above.
        for (ptrdiff_t i = 0; i < BLOCK / 2; ++i)
            if (!one()) goto done;
    }
    while (in_end - in >= 2 && out != out_end)
        if (!one()) goto done;
    // One byte left: only an ASCII character is complete.
    if (in != in_end && out != out_end && *in < 0x80 && *in != 0) {
        out[0] = 0;
        out[1] = *in++;
        out += 2;
    }
done:
    const size_t consumed = size_t(in - in_begin);
    if (consumed != 0) st->held_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbytesleft -= size_t(out - reinterpret_cast<unsigned char *>(*outbuf));
    *outbuf = reinterpret_cast<char *>(out);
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
