// Restore recognition: a hex replacement group in the input ("IL--" or "NI--"
// and two hex digits, six source characters) is written as the one raw byte
// its digits name, before the character would be read the normal way.
#ifndef GENERIC_ICONV_RESTORE_H
#define GENERIC_ICONV_RESTORE_H

#include <errno.h>

#include "generic_iconv/generic_iconv_output.h"

namespace icv {

// complete: the group's byte is written and the input moved past the group;
// hold: the input ended inside a possible group, which is held in
// restore_buf and the input used up; mismatch: no group here, the character
// at the input pointer is to be read the normal way.
enum class restore_outcome { complete, hold, mismatch };

template <class P>
inline uint32_t toDecml(iconv_state *st, uint32_t d0, uint32_t d1) {
    const int32_t i0 = P::from(st).hex_to_int(d0);
    const int32_t i1 = P::from(st).hex_to_int(d1);
    ICV_ASSERT(i0 != -1 && i1 != -1);
    return uint32_t(i0 * 16 + i1);
}

// Looks for a group at the caller's input pointer, continuing a group held
// from the previous call. When characters held from before (a composition,
// or incs of a group that turns out to be none) do not fit, `error` is E2BIG,
// nothing moves, and the outcome is hold.
template <class P>
inline restore_outcome restore_recognition(iconv_state *st, uint32_t flags, char **inbuf,
                                           size_t *inbytesleft, char **outbuf,
                                           size_t *outbytesleft) {
    const size_t k0 = st->restore_len;
    size_t k = k0;
    const char *q = *inbuf;
    size_t src_len = *inbytesleft;
    const encoding_desc &from = P::from(st);
    for (;;) {
        uint32_t inc = NO_CHAR_INC;
        const int32_t n = read_source<P>(st, q, src_len, &inc);
        st->restore_buf[k] = inc;
        if (st->error != 0 || n <= 0 || size_t(n) > src_len) break;
        const uint32_t *prefix = nullptr;
        if ((flags & BEHAV_NON_ID_RESTORE) && from.non_id_prefix[0] == st->restore_buf[0])
            prefix = from.non_id_prefix;
        if ((flags & BEHAV_ILLEGAL_RESTORE) && from.illegal_prefix[0] == st->restore_buf[0])
            prefix = from.illegal_prefix;
        if (prefix == nullptr) break;
        if (k < 4 ? inc != prefix[k] : from.hex_to_int(inc) == -1) break;
        q += n;
        src_len -= size_t(n);
        st->restore_len = ++k;
        if (k == GENERIC_HEX_GROUP_LEN || src_len == 0) {
            // A composition held from the previous call precedes the group;
            // it and, for a complete group, the byte must fit, or the group is
            // left for the next call.
            write_held_composition<P>(st, outbuf, outbytesleft);
            if (st->error == 0 && k == GENERIC_HEX_GROUP_LEN && *outbytesleft == 0)
                st->error = E2BIG;
            if (st->error != 0) {
                st->restore_len = k0;
                return restore_outcome::hold;
            }
            *inbuf = const_cast<char *>(q);
            *inbytesleft = src_len;
            if (k < GENERIC_HEX_GROUP_LEN) {
                ICV_ASSERT(src_len == 0);
                return restore_outcome::hold;
            }
            **outbuf = char(toDecml<P>(st, st->restore_buf[4], st->restore_buf[5]));
            *outbuf += 1;
            *outbytesleft -= 1;
            st->restore_len = 0;
            return restore_outcome::complete;
        }
    }
    // Mismatch: characters held from the previous call go out first, as
    // ordinary text; what this call read is given back.
    st->restore_len = k0;
    st->error = 0;
    write_held<P>(st, st->restore_buf, &st->restore_len, outbuf, outbytesleft);
    if (st->error != 0) return restore_outcome::hold;
    restore_source<P>(st);
    st->error = 0;
    st->restore_len = 0;
    return restore_outcome::mismatch;
}

}  // namespace icv

#endif
