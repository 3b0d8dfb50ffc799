// EUC-KR as the source of a decoding module: the descriptor of EUC-KR.h with
// the whole EUC-to-Unicode table instead of the placeholder, and with the
// keys of the hangul make-up form (hangul_makeup.h) among its incs.
//
// Every slot but read_char, inc_to_ucs4 and ucs4_to_inc is EUC-KR's own. inc_to_ucs4 gives ASCII itself,
// a make-up key its syllable, the user-defined rows their private-use code
// points by position (0xC9FA-0xC9FE excepted, which are table characters),
// and every other code its value from euc2uni_full_tbl.
#ifndef ENCODING_EUCKR_DECODING_H
#define ENCODING_EUCKR_DECODING_H

#include <array>

#include "encodings/EUC-KR.h"
#include "encodings/KS_X_1001_euc2uni_table.h"
#include "encodings/hangul_makeup.h"

namespace icv::euckr {

// The Unicode value of a two-byte code by its definition: by position in the
// user-defined rows, otherwise a search of euc2uni_full_tbl; 0 when none.
constexpr uint32_t euckr_code_to_ucs4_by_search(uint32_t code) {
    return ksx1001::code_to_ucs4_with(euc2uni_full_tbl, code);
}

// The same for every value of up to 16 bits, derived at compile time: ASCII
// to itself, a two-byte code (both bytes 0xA1-0xFE) to its Unicode value, and
// 0 for NUL, for every other value and for a code without a character. One
// probe decides a character, and one table serves both widths: an ASCII byte
// is its own index, a two-byte code, whose lead byte is 0x80 or above, its
// two bytes.
//
// Two entries of 0 follow the last, so that a 32-bit gather may read four
// bytes at any entry.
inline constexpr size_t EUC2UNI_INDEX_LEN = 0x10000 + 2;
constexpr std::array<uint16_t, EUC2UNI_INDEX_LEN> make_euc2uni_index() {
    std::array<uint16_t, EUC2UNI_INDEX_LEN> index{};
    for (uint32_t b = 1; b < 0x80; ++b) index[b] = uint16_t(b);
    for (uint32_t lead = 0xA1; lead <= 0xFE; ++lead)
        for (uint32_t trail = 0xA1; trail <= 0xFE; ++trail)
            index[lead << 8 | trail] = uint16_t(euckr_code_to_ucs4_by_search(lead << 8 | trail));
    return index;
}
inline constexpr std::array<uint16_t, EUC2UNI_INDEX_LEN> euc2uni_index = make_euc2uni_index();

inline int32_t euckr_decoding_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u;
    if (inc < 0x80)
        u = inc;
    else if (hangul::is_makeup_key(inc))
        u = hangul::key_syllable(inc);
    else
        u = inc <= 0xFFFF ? euc2uni_index[inc] : 0;
    if (u == 0 && inc != 0) return 0;
    ucs4[0] = u;
    *ucs4_len = sizeof(uint32_t);
    return sizeof(uint32_t);
}

// As read_euckr_char, except that two kinds of illegal byte are illegal
// alone, so that a policy that drops or replaces one keeps what follows it:
//   - a byte of 0x80 and up followed by an ASCII byte: the ASCII byte (a
//     newline, a letter) is a character of its own and is read next, as
//     other EUC-KR decoders read it;
//   - 0x80 and 0xFF, which begin a character in no form of EUC-KR: a stray
//     one before a character would otherwise take that character's first
//     byte with it and put the rest of the text out of step. A first byte
//     0x81-0xA0 still takes its second byte, the two bytes of a character of
//     the extended Windows form, so text in that form stays in step. A
//     last 0x80 or 0xFF is illegal too, not a character the input ends in.
constexpr bool begins_no_character(unsigned char b) {
    return b == 0x80 || b == 0xFF;
}

// The bytes that a read of first and then second takes: one when first is
// illegal alone by the rules above, otherwise two.
constexpr size_t read_length(unsigned char first, unsigned char second) {
    return second < 0x80 || begins_no_character(first) ? 1 : 2;
}

inline int32_t read_euckr_decoding_char(iconv_state *st, const char *inbuf, size_t inbytesleft,
                                        uint32_t *inc) {
    const int32_t len = read_euckr_char(st, inbuf, inbytesleft, inc);
    const auto first = static_cast<unsigned char>(inbuf[0]);
    // A last 0x80 or 0xFF begins no character that more input could finish.
    if (len == 0 && begins_no_character(first)) {
        st->error = EILSEQ;
        return 1;
    }
    if (len != 2) return len;
    // Either byte rule makes the read an illegal one.
    return int32_t(read_length(first, static_cast<unsigned char>(inbuf[1])));
}

// EUC-KR's ucs4_to_inc by a search of uni2euc_tbl: the decoding module never
// converts to EUC-KR, so it carries the table (which the search needs) but not
// the index built from it; the exported descriptor's slot still answers.
inline int32_t ucs4_to_euckr_inc_by_search(uint32_t *inc, const uint32_t *ucs4, size_t) {
    const uint32_t u = ucs4[0];
    const uint32_t code = ksx1001::ucs4_to_code_by_search(u);
    if (code == 0 && u != 0) return 0;
    *inc = code;
    return sizeof(uint32_t);
}

constexpr encoding_desc make_euckr_decoding_desc() {
    encoding_desc d = euckr_desc_value;
    d.read_char = read_euckr_decoding_char;
    d.inc_to_ucs4 = euckr_decoding_inc_to_ucs4;
    d.ucs4_to_inc = ucs4_to_euckr_inc_by_search;
    return d;
}
inline constexpr encoding_desc euckr_decoding_desc_value = make_euckr_decoding_desc();

// EUC-KR as the binding of the decoding module names it.
using euckr_decoding_descriptor = descriptor<euckr_decoding_desc_value, euckr_desc>;

}  // namespace icv::euckr

#endif
