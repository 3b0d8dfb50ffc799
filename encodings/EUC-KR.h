// EUC-KR: ASCII in one byte, and the characters of KS X 1001 in two bytes,
// each 0xA1-0xFE.
//
// The inc of a character is its bytes read as one big-endian number: 0x00-0x7F
// for ASCII, lead * 256 + trail for a two-byte character, which is also its
// KS X 1001 code (KS_X_1001.h holds the character set). There is no private
// data. The operations are defined here, in descriptor-slot order, so that a
// binding can build a loop with them inlined; EUC-KR.cpp exports the
// descriptor.
#ifndef ENCODING_EUCKR_H
#define ENCODING_EUCKR_H

#include <errno.h>

#include "encodings/KS_X_1001.h"
#include "encodings/encoding_common.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

extern "C" {
// The exported descriptor, a copy of icv::euckr::euckr_desc_value.
extern const encoding_desc euckr_desc;

// The EUC-KR wide-character conversions, exported by the module
// (ko_KR.EUC.cpp). A wide character is ASCII as itself, or for a two-byte
// character 0x30000000 + (lead - 0x80) * 128 + (trail - 0x80): bits 28 and 29
// mark it, bits 7-13 and 0-6 hold the two bytes' low seven bits.
//
// Converts the character at s (n bytes available) into *pwc (when pwc is not
// null). Result: its byte count, 0 for NUL or a null s (no shift state), -1
// for an incomplete character (errno untouched) or an invalid one (EILSEQ).
int __mbtowc_euc_euckr(void *handle, uint32_t *pwc, const char *s, size_t n);

// Writes the bytes of wc to s. Result: their count, 0 for a null s, -1 when wc
// is not an EUC-KR wide character.
int __wctomb_euc_euckr(void *handle, char *s, uint32_t wc);
}

namespace icv::euckr {

// A byte of a two-byte character, lead or trail.
inline bool is_euckr_byte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

// init_udata, save_udata, restore_udata: none.

inline int32_t read_euckr_char(iconv_state *st, const char *inbuf, size_t inbytesleft,
                               uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    size_t len = 1;
    if (b[0] >= 0x80) {
        if (inbytesleft < 2) {
            st->error = EINVAL;
            return 0;
        }
        if (!is_euckr_byte(b[0]) || !is_euckr_byte(b[1])) {
            st->error = EILSEQ;
            return 2;
        }
        len = 2;
    }
    if (st->error != EILSEQ) *inc = mb_to_inc(b, len);
    return int32_t(len);
}

int32_t read_euckr_wchar(iconv_state *st, const char *inbuf, size_t inbytesleft, uint32_t *inc);

// Significant bytes of an inc, most significant first: 1 to 4.
inline size_t inc_byte_count(uint32_t inc) {
    return inc >= 0x1000000 ? 4 : inc >= 0x10000 ? 3 : inc >= 0x100 ? 2 : 1;
}

inline int32_t output_euckr_char(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft) {
    const size_t n = inc_byte_count(inc);
    if (n > outbytesleft) {
        st->error = E2BIG;
        return 0;
    }
    // The two lengths EUC-KR has, written directly; any other the same way
    // byte by byte.
    if (n <= 2) {
        outbuf[0] = char(inc >> (8 * (n - 1)));
        outbuf[n - 1] = char(inc);
        return int32_t(n);
    }
    for (size_t i = 0; i < n; ++i) outbuf[i] = char(inc >> (8 * (n - 1 - i)));
    return int32_t(n);
}

int32_t output_euckr_wchar(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);

inline int32_t euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    const uint32_t u = inc < 0x80 ? inc : ksx1001::code_to_ucs4(inc);
    if (u == 0 && inc != 0) return 0;
    ucs4[0] = u;
    *ucs4_len = sizeof(uint32_t);
    return sizeof(uint32_t);
}

inline int32_t ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/) {
    const uint32_t u = ucs4[0];
    // The index holds ASCII too (and 0 for NUL), so no branch on the kind.
    const uint32_t code = u <= 0xFFFF ? ksx1001::uni2euc_index[u] : 0;
    if (code == 0 && u != 0) return 0;
    *inc = code;
    return sizeof(uint32_t);
}

inline constexpr encoding_desc euckr_desc_value = {
    .non_id_chars = ascii_non_id_chars,
    .non_id_chars_len = sizeof ascii_non_id_chars,
    .non_id_prefix = HEX_NON_ID_PREFIX,
    .non_id_prefix_len = sizeof HEX_NON_ID_PREFIX,
    .illegal_prefix = HEX_ILLEGAL_PREFIX,
    .illegal_prefix_len = sizeof HEX_ILLEGAL_PREFIX,
    .hex_to_int = hex_digit_value,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_euckr_char,
    .read_wchar = read_euckr_wchar,
    .output_char = output_euckr_char,
    .output_wchar = output_euckr_wchar,
    .output_reset = nullptr,
    .inc_to_ucs4 = euckr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_euckr_inc,
};

// EUC-KR as a binding of the encoding module names it.
using euckr_descriptor = descriptor<euckr_desc_value, euckr_desc>;

}  // namespace icv::euckr

#endif
