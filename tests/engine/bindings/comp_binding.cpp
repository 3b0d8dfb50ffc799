// Test bindings with composition tables. The tocode argument of _icv_open
// names the configuration.
//
// Composing (mode 0) needs a source that gives every key a Unicode value: the
// source here is UCS-2BE whose inc_to_ucs4 also knows the keys, each standing
// for a hangul syllable that EUC-KR has (or, for one key, a character it
// lacks). Expanding (mode 1) needs a target that produces keys: EUC-KR whose
// ucs4_to_inc turns a few hangul syllables into keys and values just below
// them.
#include <errno.h>
#include <string.h>

#include <iterator>

#include "encodings/EUC-KR.h"
#include "encodings/UCS-2.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/generic_iconv_binding.h"

namespace {

// Keys of the composing tables: above every UCS-2 value, so no read yields one.
constexpr uint32_t KEY_AB = 0x10001;    // U+AC00, EUC-KR B0 A1
constexpr uint32_t KEY_ABC = 0x10002;   // U+AC01, B0 A2
constexpr uint32_t KEY_GANA = 0x10003;  // U+AC04, B0 A3
constexpr uint32_t KEY_PQRS = 0x10004;  // U+AC07, B0 A4
constexpr uint32_t KEY_EF = 0x10005;    // U+00E9, which EUC-KR lacks

int32_t keyed_ucs2_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u;
    switch (inc) {
        case KEY_AB:
            u = 0xAC00;
            break;
        case KEY_ABC:
            u = 0xAC01;
            break;
        case KEY_GANA:
            u = 0xAC04;
            break;
        case KEY_PQRS:
            u = 0xAC07;
            break;
        case KEY_EF:
            u = 0x00E9;
            break;
        default:
            return icv::ucs2::ucs2_inc_to_ucs4(ucs4, ucs4_len, inc);
    }
    ucs4[0] = u;
    *ucs4_len = sizeof(uint32_t);
    return sizeof(uint32_t);
}

constexpr encoding_desc make_keyed_ucs2be() {
    encoding_desc d = icv::ucs2::ucs2be_desc_value;
    d.inc_to_ucs4 = keyed_ucs2_inc_to_ucs4;
    return d;
}
constexpr encoding_desc keyed_ucs2be_desc = make_keyed_ucs2be();

// Keys of the expanding table, and a value just below the lowest key.
constexpr uint32_t KEY_XY = COMPOSED_INC_MIN + 1;        // for U+AC00
constexpr uint32_t KEY_NO_ENTRY = COMPOSED_INC_MIN + 2;  // for U+AC01
constexpr uint32_t BELOW_KEYS = COMPOSED_INC_MIN - 1;    // for U+AC04
constexpr uint32_t KEY_LOWEST = COMPOSED_INC_MIN;        // for U+AC07
constexpr uint32_t KEY_WIDE = COMPOSED_INC_MIN + 3;      // for U+AC08

int32_t keyed_ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    switch (ucs4[0]) {
        case 0xAC00:
            *inc = KEY_XY;
            break;
        case 0xAC01:
            *inc = KEY_NO_ENTRY;
            break;
        case 0xAC04:
            *inc = BELOW_KEYS;
            break;
        case 0xAC07:
            *inc = KEY_LOWEST;
            break;
        case 0xAC08:
            *inc = KEY_WIDE;
            break;
        default:
            return icv::euckr::ucs4_to_euckr_inc(inc, ucs4, ucs4_len);
    }
    return sizeof(uint32_t);
}

constexpr encoding_desc make_keyed_euckr() {
    encoding_desc d = icv::euckr::euckr_desc_value;
    d.ucs4_to_inc = keyed_ucs4_to_euckr_inc;
    return d;
}
constexpr encoding_desc keyed_euckr_desc = make_keyed_euckr();

constexpr comp_item kPairs[] = {
    {{'a', 'b'}, 2, KEY_AB},
    {{'e', 'f'}, 2, KEY_EF},
    {{0xAC00, 0xB098}, 2, KEY_GANA},  // two characters of two EUC-KR bytes each
    {{'p', 'q', 'r', 's'}, 4, KEY_PQRS},
};
constexpr comp_item kLongFirst[] = {
    {{'a', 'b', 'c'}, 3, KEY_ABC},
    {{'a', 'b'}, 2, KEY_AB},
};
constexpr comp_item kShortFirst[] = {
    {{'a', 'b'}, 2, KEY_AB},
    {{'a', 'b', 'c'}, 3, KEY_ABC},
};
constexpr comp_item kExpansions[] = {
    {{'x', 'y'}, 2, KEY_XY},
    {{'k'}, 1, KEY_LOWEST},
    {{0xB0A1, 'z'}, 2, KEY_WIDE},
};

struct config {
    const char *name;
    const encoding_desc *from;
    const encoding_desc *to;
    int32_t mode;
    const comp_item *table;
    size_t len;
};

constexpr config kConfigs[] = {
    {"compose", &keyed_ucs2be_desc, &euckr_desc, 0, kPairs, std::size(kPairs)},
    {"compose-long-first", &keyed_ucs2be_desc, &euckr_desc, 0, kLongFirst, std::size(kLongFirst)},
    {"compose-short-first", &keyed_ucs2be_desc, &euckr_desc, 0, kShortFirst,
     std::size(kShortFirst)},
    {"expand", &ucs2be_desc, &keyed_euckr_desc, 1, kExpansions, std::size(kExpansions)},
    // A mode that is neither composing nor expanding: the table is ignored.
    {"expand-mode-2", &ucs2be_desc, &keyed_euckr_desc, 2, kExpansions, std::size(kExpansions)},
};

}  // namespace

ICV_EXPORT iconv_state *_icv_open(const char *tocode, const char *) {
    const config *c = nullptr;
    for (const config &k : kConfigs)
        if (tocode != nullptr && strcmp(tocode, k.name) == 0) c = &k;
    if (c == nullptr) {
        errno = EINVAL;
        return ICV_OPEN_FAILED;
    }
    iconv_state bound{};
    bound.from_enc = c->from;
    bound.to_enc = c->to;
    bound.comp_mode = c->mode;
    bound.comp_table = c->table;
    bound.comp_len = c->len;
    return icv::open_state(bound);
}

// No specialised loop; a one-shot string conversion opens the bound pair (no wide characters, no composition).
const icv::binding icv::module_binding = {&ucs2be_desc, &euckr_desc, nullptr};
