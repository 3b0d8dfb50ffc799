// The module's binding: UCS-2BE is the source, EUC-KR the target.
//
// Besides opening, the binding gives the engine a loop specialised for this
// pair, with both descriptors known at compile time so that their slots are
// inlined, and a run converter for the characters that need none of the
// loop's special cases: ASCII, and BMP characters with an EUC-KR code.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_loop.h"

ICV_EXPORT iconv_state *_icv_open(const char *, const char *) {
    return icv::open_state(icv::state_use::stream);
}

namespace {

struct ucs2be_euckr_pair {
    static constexpr const encoding_desc &from(const iconv_state *) {
        return icv::ucs2::ucs2be_desc_value;
    }
    static constexpr const encoding_desc &to(const iconv_state *) {
        return icv::euckr::euckr_desc_value;
    }
    static constexpr bool from_wchar(const iconv_state *) { return false; }
    static constexpr bool to_wchar(const iconv_state *) { return false; }
    static constexpr bool same_desc(const iconv_state *) { return false; }
    static constexpr const comp_item *comp_table(const iconv_state *) { return nullptr; }
    static constexpr inc_to_inc_fn inc_to_inc(const iconv_state *) { return nullptr; }

    static void plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft);
};

// Converts characters while each is ASCII or a BMP character with an EUC-KR
// code, commits each one whole, and stops before the first other character
// (NUL, a byte-order mark, a surrogate half, a character that EUC-KR lacks)
// or the first one that does not fit; the loop takes that one.
//
// The index gives every such character its code, ASCII included, and 0 for
// every other, so one table probe decides. Writing is branch-free: the code's
// bytes go to out[0] and out[two], which for a one-byte code is the same
// place. Text that mixes hangul and spaces would otherwise mispredict a
// branch on nearly every word.
void ucs2be_euckr_pair::plain_run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft) {
    if (*inbytesleft < 2) return;
    // Reading the first character settles the byte order, as a read would.
    auto *ud = static_cast<icv::unicode_udata *>(st->from_enc_udata);
    if (ud != nullptr && !ud->endian_known) icv::set_endianness(ud, *inbuf);

    const uint16_t *const index = icv::ksx1001::uni2euc_index.data();
    const auto *const in_begin = reinterpret_cast<const unsigned char *>(*inbuf);
    const auto *in = in_begin;
    const auto *const in_end = in + (*inbytesleft & ~size_t(1));
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    auto *const out_end = out + *outbytesleft;

    // Converts one character with at least two bytes of room; false when it
    // is not a plain character.
    const auto one = [&]() {
        const uint32_t code = index[uint32_t(in[0]) << 8 | in[1]];
        if (code == 0) return false;
        const size_t two = code > 0xFF;
        out[0] = static_cast<unsigned char>(code >> (two * 8));
        out[two] = static_cast<unsigned char>(code);
        out += 1 + two;
        in += 2;
        return true;
    };

    constexpr ptrdiff_t BLOCK = 8;  // characters
    while (in_end - in >= 2 * BLOCK && out_end - out >= 2 * BLOCK) {
#ifdef __SSE2__
        // Eight ASCII characters at once: each 16-bit lane, loaded
        // little-endian, holds the high byte in bits 0-7 and the ASCII byte in
        // bits 8-15; NUL is left to the loop.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i zero = _mm_setzero_si128();
        const __m128i ascii_lane =
            _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(int16_t(0x80FF))), zero);
        const __m128i pass = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii_lane);
        if (_mm_movemask_epi8(pass) == 0xFFFF) {
            const __m128i ascii = _mm_srli_epi16(v, 8);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(ascii, ascii));
            in += 2 * BLOCK;
            out += BLOCK;
            continue;
        }
#endif
        for (ptrdiff_t i = 0; i < BLOCK; ++i)
            if (!one()) goto done;
    }
    while (in != in_end && out_end - out >= 2)
        if (!one()) goto done;
    // One byte of room left: only a one-byte code fits.
    if (in != in_end && out != out_end) {
        const uint32_t code = index[uint32_t(in[0]) << 8 | in[1]];
        if (code != 0 && code <= 0xFF) {
            *out++ = static_cast<unsigned char>(code);
            in += 2;
        }
    }
done:
    const size_t consumed = size_t(in - in_begin);
    if (consumed != 0) st->held_len = 0;
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbytesleft -= size_t(out - reinterpret_cast<unsigned char *>(*outbuf));
    *outbuf = reinterpret_cast<char *>(out);
}

size_t ucs2be_euckr_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    return icv::conversion_call<ucs2be_euckr_pair>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

icv::conversion_loop specialised_loop(const iconv_state *st) {
    const bool plain_pair = st->from_enc == &ucs2be_desc && st->to_enc == &euckr_desc &&
                            !st->from_wchar && !st->to_wchar && st->comp_table == nullptr &&
                            st->inc_to_inc == nullptr;
    return plain_pair ? ucs2be_euckr_loop : nullptr;
}

}  // namespace

const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, specialised_loop};
