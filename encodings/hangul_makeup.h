// The hangul make-up form of KS X 1001: a modern syllable spelt by four
// characters of row 0xA4, the filler 0xA4D4 and then the initial consonant,
// the medial vowel and the final consonant, with the filler again for a
// syllable without a final. It reaches every one of the 11,172 syllables
// U+AC00-U+D7A3, also those that have no code of their own.
//
// A decoder reads the form as one character through a composition table
// (comp_item, composing while reading): one entry per syllable, its sequence
// the four EUC-KR incs, its key MAKEUP_KEY_MIN plus the syllable's index. The
// source encoding's inc_to_ucs4 turns a key back into its syllable.
#ifndef ENCODING_HANGUL_MAKEUP_H
#define ENCODING_HANGUL_MAKEUP_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <span>

#include "generic_iconv/generic_iconv.h"

namespace icv::hangul {

inline constexpr uint32_t SYLLABLE_FIRST = 0xAC00;
inline constexpr uint32_t SYLLABLE_LAST = 0xD7A3;
inline constexpr size_t SYLLABLE_COUNT = SYLLABLE_LAST - SYLLABLE_FIRST + 1;  // 11,172
inline constexpr unsigned MEDIAL_COUNT = 21;
inline constexpr unsigned FINAL_COUNT = 28;  // including "no final consonant"

// The filler, as a compatibility jamo and as its EUC-KR code.
inline constexpr uint32_t FILLER = 0x3164;
inline constexpr uint32_t FILLER_CODE = 0xA4D4;

// Compatibility jamo for the initial consonants (index L) and the final
// consonants (index T - 1); the medial vowels are U+314F + V in order.
inline constexpr std::array<uint32_t, 19> INITIAL_JAMO{
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
inline constexpr std::array<uint32_t, 27> FINAL_JAMO{
    0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
    0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144,
    0x3145, 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

constexpr bool is_syllable(uint32_t u) {
    return u >= SYLLABLE_FIRST && u <= SYLLABLE_LAST;
}

// The four characters of the make-up form of syllable s: filler, initial,
// medial, final (or the filler again when there is none).
constexpr std::array<uint32_t, 4> makeup_sequence(uint32_t s) {
    const uint32_t i = s - SYLLABLE_FIRST;
    const uint32_t l = i / (MEDIAL_COUNT * FINAL_COUNT);
    const uint32_t v = i / FINAL_COUNT % MEDIAL_COUNT;
    const uint32_t t = i % FINAL_COUNT;
    return {FILLER, INITIAL_JAMO[l], 0x314F + v, t == 0 ? FILLER : FINAL_JAMO[t - 1]};
}

// The EUC-KR code of a compatibility jamo: row 0xA4 holds U+3131-U+318E in
// order.
constexpr uint32_t jamo_code(uint32_t jamo) {
    return 0xA4A1 + (jamo - 0x3131);
}

// Keys of the composition table: one per syllable, in syllable order.
inline constexpr uint32_t MAKEUP_KEY_MIN = COMPOSED_INC_MIN;

constexpr bool is_makeup_key(uint32_t inc) {
    return inc >= MAKEUP_KEY_MIN && inc - MAKEUP_KEY_MIN < SYLLABLE_COUNT;
}
constexpr uint32_t key_syllable(uint32_t key) {
    return SYLLABLE_FIRST + (key - MAKEUP_KEY_MIN);
}

// The composition table, in syllable order. Every sequence has four incs and
// no sequence begins another, so the first entry that a run of incs begins
// decides, and a run that spells no syllable matches none.
constexpr std::array<comp_item, SYLLABLE_COUNT> make_makeup_table() {
    std::array<comp_item, SYLLABLE_COUNT> table{};
    for (uint32_t i = 0; i < SYLLABLE_COUNT; ++i) {
        const std::array<uint32_t, 4> seq = makeup_sequence(SYLLABLE_FIRST + i);
        comp_item &e = table[i];
        for (size_t j = 0; j < 4; ++j) e.seq[j] = jamo_code(seq[j]);
        e.seq_len = 4;
        e.key = MAKEUP_KEY_MIN + i;
    }
    return table;
}
inline constexpr std::array<comp_item, SYLLABLE_COUNT> makeup_table = make_makeup_table();

// The place of a jamo code among the initial consonants (or the final ones,
// from 1, with the filler as 0), or -1.
constexpr int jamo_place(uint32_t code, bool final) {
    if (final && code == FILLER_CODE) return 0;
    const auto &list =
        final ? std::span<const uint32_t>(FINAL_JAMO) : std::span<const uint32_t>(INITIAL_JAMO);
    for (size_t i = 0; i < list.size(); ++i)
        if (jamo_code(list[i]) == code) return int(i) + (final ? 1 : 0);
    return -1;
}

// The decision of the engine's scan of makeup_table, made by the rule the
// table follows: COMPOSE_WHOLE when buf spells a syllable (its key stored),
// COMPOSE_BEGINNING when buf begins the make-up form of one, COMPOSE_NO_ENTRY
// otherwise. len is 1 to 4.
constexpr int32_t makeup_match(const uint32_t *buf, size_t len, uint32_t *key) {
    if (buf[0] != FILLER_CODE) return COMPOSE_NO_ENTRY;
    int l = 0, v = 0, t = 0;
    if (len >= 2 && (l = jamo_place(buf[1], false)) < 0) return COMPOSE_NO_ENTRY;
    if (len >= 3) {
        v = int(buf[2]) - int(jamo_code(0x314F));
        if (v < 0 || v >= int(MEDIAL_COUNT)) return COMPOSE_NO_ENTRY;
    }
    if (len < 4) return COMPOSE_BEGINNING;
    if ((t = jamo_place(buf[3], true)) < 0) return COMPOSE_NO_ENTRY;
    *key = MAKEUP_KEY_MIN + (uint32_t(l) * MEDIAL_COUNT + uint32_t(v)) * FINAL_COUNT + uint32_t(t);
    return COMPOSE_WHOLE;
}

// The make-up form as a binding names its composition (declared_pair): the
// table read in mode 0, composing, and matched by its rule, which costs a few
// tests where the engine's scan of 11,172 entries would cost thousands.
struct makeup_composition {
    static constexpr const comp_item *table = makeup_table.data();
    static constexpr size_t size = makeup_table.size();
    static constexpr int32_t mode = 0;
    static int32_t match(const uint32_t *buf, size_t len, uint32_t *key) {
        return makeup_match(buf, len, key);
    }
};

static_assert(jamo_code(FILLER) == FILLER_CODE);
static_assert(makeup_sequence(0xB620)[1] == 0x3138 && makeup_sequence(0xB620)[3] == 0x3141);

}  // namespace icv::hangul

#endif
