// EUC-KR: ASCII in one byte, and the characters of KS X 1001 in two bytes,
// each 0xA1-0xFE.
//
// The inc of a character is its bytes read as one big-endian number: 0x00-0x7F
// for ASCII, lead * 256 + trail for a two-byte character. The user-defined rows
// 0xC9 and 0xFE correspond by position to the private-use code points
// U+F700-U+F7BB. There is no private data. The operations are defined here, in
// descriptor-slot order, so that a binding can build a loop with them inlined;
// EUC-KR.cpp exports the descriptor.
#ifndef ENCODING_EUCKR_H
#define ENCODING_EUCKR_H

#include <errno.h>

#include <array>

#include "encoding_common.h"
#include "encodings/EUC-KR_table.h"

namespace icv::euckr {

// The EUC-to-Unicode direction is never converted by this module: the table is
// a single placeholder, so every non-ASCII code outside the user-defined rows
// misses.
inline constexpr uint32_t euc2uni_tbl[1][2] = {{0, 0}};

inline constexpr uint32_t USER_DEFINED_UCS4_MIN = 0xF700;
inline constexpr uint32_t USER_DEFINED_UCS4_MAX = 0xF7BB;
inline constexpr uint32_t USER_DEFINED_ROW_LEN = 94;

inline bool is_euckr_byte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

// Binary search of a table of pairs sorted by their first value; 0 on a miss.
template <size_t N>
constexpr uint32_t search_pairs(const uint32_t (&tbl)[N][2], uint32_t key) {
    ptrdiff_t lo = 0, hi = ptrdiff_t(N) - 1;
    while (lo <= hi) {
        const ptrdiff_t mid = lo + (hi - lo) / 2;
        if (key < tbl[mid][0])
            hi = mid - 1;
        else if (key > tbl[mid][0])
            lo = mid + 1;
        else
            return tbl[mid][1];
    }
    return 0;
}

// The EUC code of a user-defined private-use code point.
constexpr uint32_t user_defined_code(uint32_t u) {
    const uint32_t index = u - USER_DEFINED_UCS4_MIN;
    return index < USER_DEFINED_ROW_LEN ? 0xC900 + 0xA1 + index
                                        : 0xFE00 + 0xA1 + (index - USER_DEFINED_ROW_LEN);
}

// The mapping by its definition: range rules, then a search of uni2euc_tbl.
// Returns the EUC code, or 0 when the character has none.
constexpr uint32_t ucs4_to_euckr_code_by_search(uint32_t u) {
    if (u < 0x80) return u;
    if (u > 0xFFFF) return 0;
    if (u >= USER_DEFINED_UCS4_MIN && u <= 0xF8FF)
        return u <= USER_DEFINED_UCS4_MAX ? user_defined_code(u) : 0;
    return search_pairs(uni2euc_tbl, u);
}

// The same mapping for every BMP value, derived at compile time: one probe
// instead of up to fourteen. Entry 0 means no EUC-KR code (U+0000 is ASCII and
// never looked up here).
constexpr std::array<uint16_t, 0x10000> make_uni2euc_index() {
    std::array<uint16_t, 0x10000> index{};
    for (uint32_t u = 1; u < 0x80; ++u) index[u] = uint16_t(u);
    for (const auto &e : uni2euc_tbl) index[e[0]] = uint16_t(e[1]);
    for (uint32_t u = USER_DEFINED_UCS4_MIN; u <= USER_DEFINED_UCS4_MAX; ++u)
        index[u] = uint16_t(user_defined_code(u));
    return index;
}
inline constexpr std::array<uint16_t, 0x10000> uni2euc_index = make_uni2euc_index();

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
    for (size_t i = 0; i < n; ++i) outbuf[i] = char(inc >> (8 * (n - 1 - i)));
    return int32_t(n);
}

int32_t output_euckr_wchar(iconv_state *st, uint32_t inc, char *outbuf, size_t outbytesleft);

inline int32_t euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u;
    const uint32_t lead = (inc >> 8) & 0xFF;
    if (inc < 0x80) {
        u = inc;
    } else if (inc >= 0xC9FA && inc <= 0xC9FE) {
        u = search_pairs(euc2uni_tbl, inc);
    } else if (lead == 0xC9 || lead == 0xFE) {
        u = USER_DEFINED_UCS4_MIN + (lead == 0xC9 ? 0 : USER_DEFINED_ROW_LEN) +
            ((inc & 0xFF) - 0xA1);
    } else {
        u = search_pairs(euc2uni_tbl, inc);
    }
    if (u == 0 && inc != 0) return 0;
    ucs4[0] = u;
    *ucs4_len = sizeof(uint32_t);
    return sizeof(uint32_t);
}

inline int32_t ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t /*ucs4_len*/) {
    const uint32_t u = ucs4[0];
    const uint32_t code = u <= 0xFFFF ? (u < 0x80 ? u : uni2euc_index[u]) : 0;
    if (code == 0 && u != 0) return 0;
    *inc = code;
    return sizeof(uint32_t);
}

inline constexpr encoding_desc euckr_desc_value = {
    /* non_id_chars */ ascii_non_id_chars,
    /* non_id_chars_len */ sizeof ascii_non_id_chars,
    /* non_id_prefix */ ascii_non_id_prefix,
    /* non_id_prefix_len */ sizeof ascii_non_id_prefix,
    /* illegal_prefix */ ascii_illegal_prefix,
    /* illegal_prefix_len */ sizeof ascii_illegal_prefix,
    /* hex_to_int */ ascii_hex_to_int,
    /* init_udata */ nullptr,
    /* save_udata */ nullptr,
    /* restore_udata */ nullptr,
    /* read_char */ read_euckr_char,
    /* read_wchar */ read_euckr_wchar,
    /* output_char */ output_euckr_char,
    /* output_wchar */ output_euckr_wchar,
    /* output_reset */ nullptr,
    /* inc_to_ucs4 */ euckr_inc_to_ucs4,
    /* ucs4_to_inc */ ucs4_to_euckr_inc,
};

}  // namespace icv::euckr

#endif
