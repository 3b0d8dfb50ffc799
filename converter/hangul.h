// Hangul syllable arithmetic for the converter's diagnostics: the two-byte
// code that a CP949 (Unified Hangul Code) encoder gives the syllables KS X
// 1001 lacks.
#ifndef ICV_CONVERTER_HANGUL_H
#define ICV_CONVERTER_HANGUL_H

#include <array>
#include <cstdint>

#include "encodings/hangul_makeup.h"

namespace icv {

// The syllables, their counts and the make-up form are the encodings' own
// (encodings/hangul_makeup.h); the names here are the converter's for them.
constexpr char32_t HANGUL_FIRST = hangul::SYLLABLE_FIRST;
constexpr char32_t HANGUL_LAST = hangul::SYLLABLE_LAST;
constexpr unsigned HANGUL_COUNT = unsigned(hangul::SYLLABLE_COUNT);  // 11,172
constexpr unsigned MEDIAL_COUNT = hangul::MEDIAL_COUNT;
constexpr unsigned FINAL_COUNT = hangul::FINAL_COUNT;  // including "no final consonant"

// The syllables that KS X 1001 lacks: all of them minus its 2,350.
constexpr unsigned UHC_EXTRA_COUNT = HANGUL_COUNT - 2350;  // 8,822

constexpr bool is_hangul_syllable(char32_t c) {
    return hangul::is_syllable(c);
}

// Unified Hangul Code places the syllables that KS X 1001 lacks, in code
// point order, before and beside the KS X 1001 area: lead bytes 0x81 to 0xA0
// take 178 trail bytes each (0x41-0x5A, 0x61-0x7A, 0x81-0xFE), lead bytes 0xA1
// to 0xC6 the first 84 of them (up to 0xA0).
struct TwoBytes {
    uint8_t lead;
    uint8_t trail;
};

constexpr unsigned UHC_WIDE_LEADS = 0xA0 - 0x81 + 1;  // 32
constexpr unsigned UHC_WIDE_TRAILS = 178;
constexpr unsigned UHC_NARROW_TRAILS = 84;

constexpr uint8_t uhc_trail(unsigned t) {
    if (t < 26) return uint8_t(0x41 + t);
    if (t < 52) return uint8_t(0x61 + t - 26);
    return uint8_t(0x81 + t - 52);
}

// index: the syllable's position among the UHC_EXTRA_COUNT syllables that
// KS X 1001 lacks, counted in code point order from 0.
constexpr TwoBytes uhc_extra_syllable(unsigned index) {
    if (index < UHC_WIDE_LEADS * UHC_WIDE_TRAILS)
        return {uint8_t(0x81 + index / UHC_WIDE_TRAILS), uhc_trail(index % UHC_WIDE_TRAILS)};
    index -= UHC_WIDE_LEADS * UHC_WIDE_TRAILS;
    return {uint8_t(0xA1 + index / UHC_NARROW_TRAILS), uhc_trail(index % UHC_NARROW_TRAILS)};
}

static_assert(uhc_extra_syllable(0).lead == 0x81 && uhc_extra_syllable(0).trail == 0x41);
static_assert(uhc_extra_syllable(UHC_EXTRA_COUNT - 1).lead == 0xC6 &&
              uhc_extra_syllable(UHC_EXTRA_COUNT - 1).trail == 0x52);

}  // namespace icv

#endif
