// Characters that the module converts exactly by its table, but to codes that
// other EUC-KR decoders do not read back as the same character:
// - U+3400 to U+3D2D, where Unicode 1.1 placed the 2,350 hangul syllables of
//   KS X 1001. Since Unicode 3.0 they are CJK Extension A ideographs; the
//   table still gives them the syllables' codes, so a decoder reads a
//   syllable back.
// - Five syllables the table gives codes in the user-defined row 0xC9
//   (0xC9FA to 0xC9FE), which other decoders refuse.
#ifndef ICV_CONVERTER_LEGACY_H
#define ICV_CONVERTER_LEGACY_H

#include <array>
#include <cstdint>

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

constexpr bool is_legacy_code_point(uint32_t u) {
    return is_unicode11_hangul(u) || is_user_row_syllable(u);
}

static_assert(UNICODE11_HANGUL_LAST - UNICODE11_HANGUL_FIRST + 1 == 2350);

}  // namespace icv

#endif
