// Restore recognition: a hex replacement group in the input ("IL--" or "NI--"
// and two hex digits, six source characters) is written as the one raw byte
// its digits name, before the character would be read the normal way.
#ifndef GENERIC_ICONV_RESTORE_H
#define GENERIC_ICONV_RESTORE_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/generic_iconv_output.h"

namespace icv {

// complete: the group's byte is written and the input moved past the group;
// text: no group begins at the first held character, which is written as
// text, and recognition goes on at the next one (the input has not moved);
// hold: the input ended inside a possible group, which is now held in
// restore_buf, and the input is used up (with `error` EINVAL, used up to the
// character that its end cuts);
// mismatch: no group begins at the input pointer; the character there is
// read the normal way.
enum class restore_outcome { complete, text, hold, mismatch };

// The byte a group's two hex digits name.
template <class P>
inline uint32_t group_byte(iconv_state *st, uint32_t d0, uint32_t d1) {
    const int32_t i0 = P::from(st).hex_to_int(d0);
    const int32_t i1 = P::from(st).hex_to_int(d1);
    ICV_ASSERT(i0 != NOT_HEX_DIGIT && i1 != NOT_HEX_DIGIT);
    return hex_group_byte(i0, i1);
}

// Whether inc can stand at position k of a group that begins with first.
template <class P>
inline bool continues_group(iconv_state *st, uint32_t flags, uint32_t first, size_t k,
                            uint32_t inc) {
    const encoding_desc &from = P::from(st);
    const uint32_t *prefix = nullptr;
    if ((flags & BEHAV_NON_ID_RESTORE) && from.non_id_prefix[0] == first)
        prefix = from.non_id_prefix;
    if ((flags & BEHAV_ILLEGAL_RESTORE) && from.illegal_prefix[0] == first)
        prefix = from.illegal_prefix;
    if (prefix == nullptr) return false;
    return k < HEX_PREFIX_LEN ? inc == prefix[k] : from.hex_to_int(inc) != NOT_HEX_DIGIT;
}

// Looks for a group in the characters held from earlier calls followed by
// those at the caller's input pointer, exactly as one call over the joined
// input would: when no group begins at the first held character, only that
// character goes out as text, and the rest are examined again. When held
// characters (a composition, or a held character found to be text) do not
// fit, `error` is E2BIG, nothing moves, and the outcome is hold.
template <class P>
inline restore_outcome restore_recognition(iconv_state *st, uint32_t flags, char **inbuf,
                                           size_t *inbytesleft, char **outbuf,
                                           size_t *outbytesleft) {
    const size_t k0 = st->restore_len;
    size_t k = 0;
    const char *q = *inbuf;
    size_t src_len = *inbytesleft;
    bool cut = false;
    for (;;) {
        uint32_t inc = NO_CHAR_INC;
        int32_t n = 0;
        if (k < k0) {
            inc = st->restore_buf[k];
        } else {
            n = read_source<P>(st, q, src_len, &inc);
            if (st->error != 0 || n <= 0 || size_t(n) > src_len) {
                // A streaming call whose input ends inside a character of a
                // possible group: the caller supplies the rest with the next
                // call, so the group is held as for any other end of input.
                cut = k != 0 && st->error == EINVAL && n == 0 && !st->via_iconvstr;
                break;
            }
            st->restore_buf[k] = inc;
        }
        if (!continues_group<P>(st, flags, st->restore_buf[0], k, inc)) break;
        ++k;
        if (k > k0) {
            q += n;
            src_len -= size_t(n);
        }
        if (k == HEX_GROUP_LEN || (k > k0 && src_len == 0)) break;
    }

    if (k == HEX_GROUP_LEN || (k > k0 && src_len == 0) || cut) {
        // A composition held from the previous call precedes the group; it
        // and, for a complete group, the byte must fit, or the group is left
        // for the next call.
        const int32_t cut_error = st->error;
        st->error = 0;
        write_held_composition<P>(st, outbuf, outbytesleft);
        if (st->error == 0 && k == HEX_GROUP_LEN && *outbytesleft == 0) st->error = E2BIG;
        if (st->error != 0) return restore_outcome::hold;
        commit_input(st, inbuf, inbytesleft, size_t(q - *inbuf));
        if (k < HEX_GROUP_LEN) {
            st->restore_len = k;
            if (cut)
                st->error = cut_error;
            else
                ICV_ASSERT(src_len == 0);
            return restore_outcome::hold;
        }
        **outbuf = char(group_byte<P>(st, st->restore_buf[HEX_PREFIX_LEN],
                                      st->restore_buf[HEX_PREFIX_LEN + 1]));
        *outbuf += 1;
        *outbytesleft -= 1;
        st->restore_len = 0;
        return restore_outcome::complete;
    }

    // Mismatch. What this call read is given back.
    st->error = 0;
    if (k0 != 0) {
        // No group begins at the first held character: it goes out as text,
        // and the others are examined again by the next pass.
        size_t first = 1;
        write_held<P>(st, st->restore_buf, &first, outbuf, outbytesleft);
        if (st->error != 0) return restore_outcome::hold;
        memmove(st->restore_buf, st->restore_buf + 1, (k0 - 1) * sizeof(uint32_t));
        st->restore_len = k0 - 1;
    }
    restore_source<P>(st);
    st->error = 0;
    return k0 != 0 ? restore_outcome::text : restore_outcome::mismatch;
}

}  // namespace icv

#endif
