// cjkv_translit.so.1: substitutes for characters that EUC-KR (KS X 1001)
// lacks, made only of characters that it has.
//
// The conversion module loads this library and calls its one entry,
// transliterate, for each character it cannot convert exactly. Two kinds of
// answer:
//   - a hangul syllable outside the 2,350 of KS X 1001 becomes the KS X 1001
//     make-up sequence: the hangul filler, then the initial, medial and final
//     consonant (or the filler again) as compatibility jamo, which an EUC-KR
//     reader puts back together into the syllable;
//   - any other character with a substitute (a letter without its accents,
//     typographic punctuation in plain form, a compatibility form by its
//     decomposition) is found in a sorted table generated from Unicode's
//     character data.
// Everything is read-only data; a call allocates nothing and keeps nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "encodings/hangul_makeup.h"
#include "generic_iconv/translit.h"
#include "translit_data.h"

namespace {

using namespace translit_data;

constexpr size_t UCS4_BYTES = sizeof(uint32_t);
constexpr uint32_t MEDIALS = std::size(hangul_medial_tbl);
constexpr uint32_t FINALS = std::size(hangul_final_tbl);
constexpr size_t MAKE_UP_LEN = 4;

static_assert(std::size(hangul_initial_tbl) * MEDIALS * FINALS == SYLLABLE_COUNT);
static_assert(std::size(hangul_mapped_tbl) * 64 >= SYLLABLE_COUNT);
static_assert(MAKE_UP_LEN <= TRANSLIT_AREA_LEN && LONGEST_ANSWER <= TRANSLIT_AREA_LEN,
              "an answer does not fit the engine's transliteration area");

// The lookup relies on strictly ascending keys and on every slice lying
// inside the pool; both are checked when the library is compiled.
constexpr bool table_is_well_formed() {
    for (size_t i = 0; i < std::size(translit_tbl); ++i) {
        const entry &e = translit_tbl[i];
        if (i > 0 && translit_tbl[i - 1].key >= e.key) return false;
        if (e.len > LONGEST_ANSWER || e.offset + e.len > std::size(pool_tbl)) return false;
    }
    return true;
}
static_assert(table_is_well_formed());

bool syllable_has_code(uint32_t index) {
    return (hangul_mapped_tbl[index / 64] >> (index % 64)) & 1u;
}

// The make-up form is the encodings' rule (encodings/hangul_makeup.h); the
// jamo tables generated from Unicode's character data must spell every
// syllable as it does.
constexpr bool generated_jamo_agree() {
    for (uint32_t i = 0; i < SYLLABLE_COUNT; ++i) {
        const std::array<uint32_t, MAKE_UP_LEN> seq =
            icv::hangul::makeup_sequence(SYLLABLE_FIRST + i);
        if (seq[0] != HANGUL_FILLER || seq[1] != hangul_initial_tbl[i / (MEDIALS * FINALS)] ||
            seq[2] != hangul_medial_tbl[i % (MEDIALS * FINALS) / FINALS] ||
            seq[3] != hangul_final_tbl[i % FINALS])
            return false;
    }
    return true;
}
static_assert(SYLLABLE_FIRST == icv::hangul::SYLLABLE_FIRST &&
              SYLLABLE_COUNT == icv::hangul::SYLLABLE_COUNT && generated_jamo_agree());

// The make-up sequence for a syllable that EUC-KR lacks; 0 values when
// EUC-KR has the syllable itself.
size_t spell_syllable(uint32_t cp, std::span<uint32_t, TRANSLIT_AREA_LEN> out) {
    if (syllable_has_code(cp - SYLLABLE_FIRST)) return 0;
    const std::array<uint32_t, MAKE_UP_LEN> seq = icv::hangul::makeup_sequence(cp);
    std::copy(seq.begin(), seq.end(), out.begin());
    return MAKE_UP_LEN;
}

const entry *find_entry(uint32_t cp) {
    const auto *first = std::begin(translit_tbl);
    const auto *last = std::end(translit_tbl);
    const auto *it =
        std::lower_bound(first, last, cp, [](const entry &e, uint32_t key) { return e.key < key; });
    return it != last && it->key == cp ? it : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t transliterate(uint32_t *out,
                                                                        size_t *out_len,
                                                                        const uint32_t *in,
                                                                        size_t in_len) noexcept {
    // One character is one UCS-4 value; anything else (nothing, a partial
    // value, a sequence of several) has no answer here.
    if (out == nullptr || out_len == nullptr || in == nullptr || in_len != UCS4_BYTES) return 0;
    const uint32_t cp = in[0];
    const std::span<uint32_t, TRANSLIT_AREA_LEN> area(out, TRANSLIT_AREA_LEN);

    if (cp - SYLLABLE_FIRST < SYLLABLE_COUNT) {
        const size_t n = spell_syllable(cp, area);
        if (n == 0) return 0;
        *out_len = n * UCS4_BYTES;
        return 1;
    }
    const entry *e = find_entry(cp);
    if (e == nullptr) return 0;
    std::copy_n(pool_tbl + e->offset, e->len, area.begin());
    *out_len = size_t{e->len} * UCS4_BYTES;
    return 1;
}

static_assert(std::is_convertible_v<decltype(&transliterate), translit_entry_fn>,
              "transliterate does not match the engine's call contract");
