// Characters that the module converts exactly by its table, but to codes that
// other EUC-KR decoders do not read back as the same character:
// - U+3400 to U+3D2D, where Unicode 1.1 placed the 2,350 hangul syllables of
//   KS X 1001. Since Unicode 3.0 they are CJK Extension A ideographs; the
//   table still gives them the syllables' codes, so a decoder reads a
//   syllable back.
// - Five syllables the table gives codes in the user-defined row 0xC9
//   (0xC9FA to 0xC9FE), which other decoders refuse.
// - The private-use characters U+F700 to U+F7BB, which take the codes of the
//   user-defined rows 0xC9 and 0xFE by position: other decoders refuse those
//   codes, and the module's own decoder reads 0xC9FA to 0xC9FE (the codes of
//   U+F759 to U+F75D) back as the five syllables above.
#ifndef ICV_CONVERTER_LEGACY_H
#define ICV_CONVERTER_LEGACY_H

#include <array>
#include <cstdint>
#include <cstring>

#include "encodings/KS_X_1001.h"
#include "text_scan.h"

namespace icv {

constexpr char32_t UNICODE11_HANGUL_FIRST = 0x3400;
constexpr char32_t UNICODE11_HANGUL_LAST = 0x3D2D;
constexpr std::array<char32_t, 5> USER_ROW_SYLLABLES{0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};

constexpr bool is_unicode11_hangul(uint32_t u) {
    return u >= UNICODE11_HANGUL_FIRST && u <= UNICODE11_HANGUL_LAST;
}

constexpr bool is_user_row_syllable(uint32_t u) {
    for (char32_t s : USER_ROW_SYLLABLES)
        if (u == s) return true;
    return false;
}

constexpr bool is_user_defined_area(uint32_t u) {
    return u >= ksx1001::USER_DEFINED_UCS4_MIN && u <= ksx1001::USER_DEFINED_UCS4_MAX;
}

constexpr bool is_legacy_code_point(uint32_t u) {
    return is_unicode11_hangul(u) || is_user_row_syllable(u) || is_user_defined_area(u);
}

// The vector scan's table of the same code points agrees with this one,
// checked in slices that stay within every compiler's evaluation limit.
consteval bool scan_table_agrees(uint32_t first, uint32_t end) {
    for (uint32_t u = first; u < end; ++u)
        if (utf::LegacyCodes::is(uint16_t(u)) != is_legacy_code_point(u)) return false;
    return true;
}
static_assert(scan_table_agrees(0x0000, 0x2000) && scan_table_agrees(0x2000, 0x4000));
static_assert(scan_table_agrees(0x4000, 0x6000) && scan_table_agrees(0x6000, 0x8000));
static_assert(scan_table_agrees(0x8000, 0xA000) && scan_table_agrees(0xA000, 0xC000));
static_assert(scan_table_agrees(0xC000, 0xE000) && scan_table_agrees(0xE000, 0x10000));

// The first legacy character among the UCS-2BE units in [p, end), or end
// (an odd last byte is not looked at).
inline const char *find_legacy(const char *p, const char *end) {
    utf::LineFeeds lf;
    return utf::find_legacy(p, end, lf);
}

static_assert(UNICODE11_HANGUL_LAST - UNICODE11_HANGUL_FIRST + 1 == 2350);

}  // namespace icv

#endif
