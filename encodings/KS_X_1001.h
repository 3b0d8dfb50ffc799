// KS X 1001, the coded character set behind EUC-KR: the mapping of Unicode to
// its codes, with the user-defined rows, apart from any byte framing.
//
// A code is the character's two bytes in their EUC form (0xA1-0xFE each) read
// as lead * 256 + trail, so 0xB0A1 for U+AC00. The table uni2euc_tbl is
// generated (KS_X_1001_uni2euc_table.h); the user-defined rows 0xC9 and 0xFE correspond
// by position to the private-use code points U+F700-U+F7BB and are mapped by
// rule. A module that carries this set in another framing uses this header
// alone.
#ifndef ENCODING_KS_X_1001_H
#define ENCODING_KS_X_1001_H

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "encodings/KS_X_1001_uni2euc_table.h"

namespace icv::ksx1001 {

// The code-to-Unicode direction is never converted by this module: the table
// is a single placeholder, so every code outside the user-defined rows misses.
inline constexpr uint32_t euc2uni_tbl[1][2] = {{0, 0}};

// Each byte of a code is 0xA1-0xFE.
constexpr bool is_code_byte(uint32_t b) {
    return b >= 0xA1 && b <= 0xFE;
}

inline constexpr uint32_t USER_DEFINED_UCS4_MIN = 0xF700;
inline constexpr uint32_t USER_DEFINED_UCS4_MAX = 0xF7BB;
inline constexpr uint32_t USER_DEFINED_ROW_LEN = 94;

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

// The code of a user-defined private-use code point.
constexpr uint32_t user_defined_code(uint32_t u) {
    const uint32_t index = u - USER_DEFINED_UCS4_MIN;
    return index < USER_DEFINED_ROW_LEN ? 0xC900 + 0xA1 + index
                                        : 0xFE00 + 0xA1 + (index - USER_DEFINED_ROW_LEN);
}

// The Unicode value of a two-byte code with the code-to-Unicode table tbl: by
// position in the user-defined rows (0xC9 apart from its five table codes
// 0xC9FA-0xC9FE, and 0xFE), otherwise from tbl. 0 when the code has none, and
// for every value that is not two bytes 0xA1-0xFE: such a value has no
// position, and taking one from its low bytes would give a neighbour's code
// point (0xC9FF that of 0xFEA1). The one rule of the user-defined rows in this
// direction, for the placeholder table here and the decoding module's whole
// one.
template <size_t N>
constexpr uint32_t code_to_ucs4_with(const uint32_t (&tbl)[N][2], uint32_t code) {
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    if (!is_code_byte(lead) || !is_code_byte(trail)) return 0;
    if (code >= 0xC9FA && code <= 0xC9FE) return search_pairs(tbl, code);
    if (lead == 0xC9 || lead == 0xFE)
        return USER_DEFINED_UCS4_MIN + (lead == 0xC9 ? 0 : USER_DEFINED_ROW_LEN) + (trail - 0xA1);
    return search_pairs(tbl, code);
}
constexpr uint32_t code_to_ucs4(uint32_t code) {
    return code_to_ucs4_with(euc2uni_tbl, code);
}

// The mapping by its definition: ASCII to itself, the user-defined range by
// rule, then a search of uni2euc_tbl. The code, or 0 when there is none.
constexpr uint32_t ucs4_to_code_by_search(uint32_t u) {
    if (u < 0x80) return u;
    if (u > 0xFFFF) return 0;
    if (u >= USER_DEFINED_UCS4_MIN && u <= 0xF8FF)
        return u <= USER_DEFINED_UCS4_MAX ? user_defined_code(u) : 0;
    return search_pairs(uni2euc_tbl, u);
}

// The same mapping for every BMP value, derived at compile time: one probe
// instead of up to fourteen. ASCII maps to itself because every framing of
// the set carries ASCII beside it in one byte, so one probe serves a whole
// text. Entry 0 means no code (U+0000 is ASCII and never looked up here).
constexpr std::array<uint16_t, 0x10000> make_uni2euc_index() {
    std::array<uint16_t, 0x10000> index{};
    for (uint32_t u = 1; u < 0x80; ++u) index[u] = uint16_t(u);
    for (const auto &e : uni2euc_tbl) index[e[0]] = uint16_t(e[1]);
    for (uint32_t u = USER_DEFINED_UCS4_MIN; u <= USER_DEFINED_UCS4_MAX; ++u)
        index[u] = uint16_t(user_defined_code(u));
    return index;
}
inline constexpr std::array<uint16_t, 0x10000> uni2euc_index = make_uni2euc_index();

}  // namespace icv::ksx1001

#endif
