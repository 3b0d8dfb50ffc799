// Hangul syllable arithmetic for the converter's diagnostics: the make-up form
// that KS X 1001 offers for syllables it lacks, and the two-byte code that a
// CP949 (Unified Hangul Code) encoder gives those syllables instead.
#ifndef ICV_CONVERTER_HANGUL_H
#define ICV_CONVERTER_HANGUL_H

#include <array>
#include <cstdint>

namespace icv {

constexpr char32_t HANGUL_FIRST = 0xAC00;
constexpr char32_t HANGUL_LAST = 0xD7A3;
constexpr unsigned HANGUL_COUNT = HANGUL_LAST - HANGUL_FIRST + 1;  // 11,172
constexpr unsigned MEDIAL_COUNT = 21;
constexpr unsigned FINAL_COUNT = 28;  // including "no final consonant"

// The syllables that KS X 1001 lacks: all of them minus its 2,350.
constexpr unsigned UHC_EXTRA_COUNT = HANGUL_COUNT - 2350;  // 8,822

constexpr bool is_hangul_syllable(char32_t c) {
    return c >= HANGUL_FIRST && c <= HANGUL_LAST;
}

// The hangul filler of KS X 1001, which opens a make-up sequence and stands
// for a missing final consonant.
constexpr char32_t HANGUL_FILLER = 0x3164;

// Compatibility jamo for the initial consonants (index L) and the final
// consonants (index T - 1); the medial vowels are U+314F + V in order.
constexpr std::array<char32_t, 19> INITIAL_JAMO{
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr std::array<char32_t, 27> FINAL_JAMO{
    0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
    0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144,
    0x3145, 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

// The four characters of the KS X 1001 make-up sequence for syllable s:
// filler, initial, medial, final (or the filler again when there is none).
constexpr std::array<char32_t, 4> makeup_sequence(char32_t s) {
    const unsigned i = s - HANGUL_FIRST;
    const unsigned l = i / (MEDIAL_COUNT * FINAL_COUNT);
    const unsigned v = i / FINAL_COUNT % MEDIAL_COUNT;
    const unsigned t = i % FINAL_COUNT;
    return {HANGUL_FILLER, INITIAL_JAMO[l], char32_t(0x314F + v),
            t == 0 ? HANGUL_FILLER : FINAL_JAMO[t - 1]};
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
static_assert(makeup_sequence(0xB620)[1] == 0x3138 && makeup_sequence(0xB620)[3] == 0x3141);

}  // namespace icv

#endif
