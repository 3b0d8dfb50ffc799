// The policies: what becomes of illegal input and of non-identical
// characters, and the replacements they write (the target's replacement
// characters, hex replacement strings, a transliteration).
//
// Each policy builds the inc list that stands for the character; the output
// step writes it like any converted character.
#ifndef GENERIC_ICONV_POLICIES_H
#define GENERIC_ICONV_POLICIES_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/generic_iconv_binding.h"

namespace icv {

// ---- replacements ------------------------------------------------------------

// One replacement character through the target, as one inc.
template <class P>
inline uint32_t hex_char_inc(iconv_state *st, uint32_t ch) {
    uint32_t inc = 0;
    const int32_t len = P::to(st).ucs4_to_inc(&inc, &ch, sizeof ch);
    ICV_ASSERT(len == sizeof(unsigned));
    return inc;
}

// The hex string of the n bytes (hex_string.h), in the target's incs.
template <class P>
inline size_t replace_with_hex_string(iconv_state *st, const uint32_t *prefix,
                                      const unsigned char *bytes, size_t n, inc_list &list) {
    ICV_ASSERT(n <= GENERIC_HELD_BYTES_MAX);
    uint32_t prefix_incs[HEX_PREFIX_LEN];
    for (size_t i = 0; i < HEX_PREFIX_LEN; ++i) prefix_incs[i] = hex_char_inc<P>(st, prefix[i]);
    list.len = write_hex_string(list.inc, prefix_incs, bytes, n,
                                [st](unsigned v) { return hex_char_inc<P>(st, hex_digit(v)); });
    return list.len * sizeof(uint32_t);
}

// The character's raw bytes: held by its reader, or in the input buffer.
template <class P>
inline void hex_string(iconv_state *st, const uint32_t *prefix, const char *p, size_t n,
                       inc_list &list) {
    if (st->held_len != 0)
        replace_with_hex_string<P>(st, prefix, st->held_bytes, st->held_len, list);
    else
        replace_with_hex_string<P>(st, prefix, reinterpret_cast<const unsigned char *>(p), n, list);
}

// The target's replacement characters copied as target incs.
template <class P>
inline void default_replacement(iconv_state *st, inc_list &list) {
    const size_t k = P::to(st).non_id_chars_len / sizeof(uint32_t);
    ICV_ASSERT(k <= GENERIC_INC_LIST_LEN);
    memcpy(list.inc, P::to(st).non_id_chars, k * sizeof(uint32_t));
    list.len = k;
}

// The target's replacement characters converted value by value.
template <class P>
inline void substitute_replacement(iconv_state *st, inc_list &list) {
    const encoding_desc &to = P::to(st);
    const size_t k = to.non_id_chars_len / sizeof(uint32_t);
    ICV_ASSERT(k <= GENERIC_INC_LIST_LEN);
    for (size_t i = 0; i < k; ++i) {
        list.inc[i] = to.non_id_chars[i];
        to.ucs4_to_inc(&list.inc[i], &to.non_id_chars[i], sizeof(uint32_t));
    }
    list.len = k;
}

// Asks the transliteration library; false when it has no usable answer.
template <class P>
inline bool transliterate(iconv_state *st, const uint32_t *ucs4, size_t ucs4_len, inc_list &list) {
    uint32_t area[TRANSLIT_AREA_LEN];
    size_t length = 0;
    if (st->translit_fn(area, &length, ucs4, ucs4_len) == 0) return false;
    // The call passes no capacity: an answer longer than the area, or not made
    // of whole values, cannot be trusted.
    if (length > sizeof area || length % sizeof(uint32_t) != 0) return false;
    const encoding_desc &to = P::to(st);
    size_t at = 0, k = 0;
    while (at < length) {
        if (k == GENERIC_INC_LIST_LEN) return false;
        const int32_t r = to.ucs4_to_inc(&list.inc[k], &area[at / sizeof(uint32_t)], length - at);
        if (r < int32_t(sizeof(uint32_t))) return false;
        at += size_t(r) / sizeof(uint32_t) * sizeof(uint32_t);
        ++k;
    }
    list.len = k;
    return true;
}

// ---- policies ------------------------------------------------------------------

// Illegal input: bytes the source cannot read, or a character without a UCS-4
// value. Returns false when no policy absorbs it; `error` then holds the
// reason and the call ends.
template <class P>
inline bool illegal_policy(iconv_state *st, uint32_t flags, const char *p, size_t n,
                           inc_list &list) {
    if (flags & BEHAV_ILLEGAL_DISCARD) {
        list.len = 0;
    } else if (flags & STRFLAG_SUBSTITUTE) {
        substitute_replacement<P>(st, list);
    } else if (flags & BEHAV_ILLEGAL_HEX) {
        hex_string<P>(st, HEX_ILLEGAL_PREFIX, p, n, list);
    } else {
        if (st->error == 0) st->error = EILSEQ;
        return false;
    }
    st->error = 0;
    return true;
}

// A valid character that the target lacks. Counted whatever follows, and
// never an error.
template <class P>
inline void non_identical_policy(iconv_state *st, uint32_t flags, const char *p, size_t n,
                                 const uint32_t *ucs4, size_t ucs4_len, inc_list &list) {
    st->non_id_count += n;
    if (flags & BEHAV_NON_ID_DISCARD) {
        list.len = 0;
    } else if (flags & BEHAV_NON_ID_HEX) {
        hex_string<P>(st, HEX_NON_ID_PREFIX, p, n, list);
    } else if (!((flags & BEHAV_NON_ID_TRANSLIT) && st->translit_fn && ucs4_len != 0 &&
                 transliterate<P>(st, ucs4, ucs4_len, list))) {
        default_replacement<P>(st, list);
    }
}

}  // namespace icv

#endif
