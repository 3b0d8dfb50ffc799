// Composition of conjoining hangul jamo (U+1100-U+11FF) into the modern
// syllables they spell, by the arithmetic of the syllable block: an initial
// consonant and a vowel make a syllable, and a final consonant joins a
// syllable that has none. Nothing else is composed: the text is not put in
// any normalisation form.
#ifndef ICV_CONVERTER_COMPOSE_H
#define ICV_CONVERTER_COMPOSE_H

#include "hangul.h"

namespace icv {

constexpr char32_t JAMO_L_FIRST = 0x1100, JAMO_L_LAST = 0x1112;  // modern initials
constexpr char32_t JAMO_V_FIRST = 0x1161, JAMO_V_LAST = 0x1175;  // modern vowels
constexpr char32_t JAMO_T_FIRST = 0x11A8, JAMO_T_LAST = 0x11C2;  // modern finals

constexpr bool is_modern_initial(char32_t c) {
    return c >= JAMO_L_FIRST && c <= JAMO_L_LAST;
}
constexpr bool is_modern_vowel(char32_t c) {
    return c >= JAMO_V_FIRST && c <= JAMO_V_LAST;
}
constexpr bool is_modern_final(char32_t c) {
    return c >= JAMO_T_FIRST && c <= JAMO_T_LAST;
}
// A syllable without a final consonant, which a final can join.
constexpr bool is_open_syllable(char32_t c) {
    return is_hangul_syllable(c) && (c - HANGUL_FIRST) % FINAL_COUNT == 0;
}
// Whether c may begin a sequence that composes.
constexpr bool starts_composition(char32_t c) {
    return is_modern_initial(c) || is_open_syllable(c);
}

constexpr char32_t compose_initial_vowel(char32_t l, char32_t v) {
    return HANGUL_FIRST + ((l - JAMO_L_FIRST) * MEDIAL_COUNT + (v - JAMO_V_FIRST)) * FINAL_COUNT;
}
constexpr char32_t compose_final(char32_t open, char32_t t) {
    return open + (t - JAMO_T_FIRST + 1);
}

static_assert(compose_initial_vowel(0x1100, 0x1161) == 0xAC00);
static_assert(compose_final(compose_initial_vowel(0x1112, 0x1175), 0x11C2) == HANGUL_LAST);

}  // namespace icv

#endif
