// Writing: the output step that writes one character's incs all or nothing,
// and the one routine that writes characters held from an earlier call.
//
// Running out of room is said in one way: `error` = E2BIG, with nothing of
// the character (or of the held characters) left in the output.
#ifndef GENERIC_ICONV_OUTPUT_H
#define GENERIC_ICONV_OUTPUT_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/generic_iconv_binding.h"

namespace icv {

// The sequence that a composition key stands for when expanding, or null.
template <class P>
inline const comp_item *find_key(const iconv_state *st, uint32_t key) {
    for (size_t i = 0; i < st->comp_len; ++i)
        if (P::comp_table(st)[i].key == key) return &P::comp_table(st)[i];
    return nullptr;
}

// After a write that failed: rolls the output back to (o, r) and the
// target's private data to its checkpoint. A writer that fails names its
// reason; one that does not has run out of room, the only failure its
// contract allows.
template <class P>
inline void write_failed(iconv_state *st, char **outbuf, size_t *outbytesleft, char *o, size_t r) {
    if (st->error == 0) st->error = E2BIG;
    *outbuf = o;
    *outbytesleft = r;
    if (P::to(st).restore_udata) P::to(st).restore_udata(st->to_enc_udata);
}

// Writes one inc, or rolls back to (o, r) and reports false.
template <class P>
inline bool write_one(iconv_state *st, uint32_t x, char **outbuf, size_t *outbytesleft, char *o,
                      size_t r) {
    const int32_t w = write_target<P>(st, x, *outbuf, *outbytesleft);
    if (w > 0) {
        *outbuf += w;
        *outbytesleft -= size_t(w);
        return true;
    }
    write_failed<P>(st, outbuf, outbytesleft, o, r);
    return false;
}

// Writes the incs of one character all or nothing. Afterwards `error` tells:
// nonzero (E2BIG) means nothing of the list stayed in the output.
template <class P>
inline void output_incs(iconv_state *st, const uint32_t *incs, size_t k, char **outbuf,
                        size_t *outbytesleft) {
    if (P::to(st).save_udata) P::to(st).save_udata(st->to_enc_udata);
    char *const o = *outbuf;
    const size_t r = *outbytesleft;
    for (size_t i = 0; i < k; ++i) {
        const uint32_t x = incs[i];
        if (x >= COMPOSED_INC_MIN && expanding<P>(st)) {
            const comp_item *item = find_key<P>(st, x);
            const size_t len = item ? (item->seq_len < 4 ? item->seq_len : 4) : 0;
            for (size_t j = 0; j < len; ++j)
                if (!write_one<P>(st, item->seq[j], outbuf, outbytesleft, o, r)) return;
        } else if (!write_one<P>(st, x, outbuf, outbytesleft, o, r)) {
            return;
        }
    }
}

// Converts held source incs (already validated when they were read) into
// target incs at dst; returns how many were stored.
template <class P>
inline size_t incs_to_incs(iconv_state *st, const uint32_t *src, size_t k, uint32_t *dst) {
    size_t pos = 0;
    for (size_t i = 0; i < k; ++i) {
        ICV_ASSERT(pos < GENERIC_INC_LIST_LEN);
        if (inc_to_inc_fn direct = P::inc_to_inc(st)) {
            const int32_t ret_len = direct(&dst[pos], src[i]);
            ICV_ASSERT(ret_len > 0);
            pos += 1;
        } else {
            uint32_t ucs4[GENERIC_UCS4_LIST_LEN];
            size_t ucs4_len = 0;
            int32_t ret_len = P::from(st).inc_to_ucs4(ucs4, &ucs4_len, src[i]);
            ICV_ASSERT(ret_len > 0);
            ret_len = P::to(st).ucs4_to_inc(&dst[pos], ucs4, ucs4_len);
            ICV_ASSERT(ret_len > 0);
            pos += size_t(ret_len) / sizeof(uint32_t);
        }
    }
    ICV_ASSERT(pos <= GENERIC_INC_LIST_LEN);
    return pos;
}

// Writes the *held_len (> 0) source incs held in the state as ordinary
// characters, all or nothing; see write_held.
template <class P>
inline void write_held_incs(iconv_state *st, const uint32_t *held, size_t *held_len, char **outbuf,
                            size_t *outbytesleft) {
    inc_list list;
    if (P::same_desc(st)) {
        memcpy(list.inc, held, *held_len * sizeof(uint32_t));
        list.len = *held_len;
    } else {
        list.len = incs_to_incs<P>(st, held, *held_len, list.inc);
    }
    output_incs<P>(st, list.inc, list.len, outbuf, outbytesleft);
    if (st->error == 0) *held_len = 0;
}

// Writes the *held_len source incs held in the state (restore_buf or
// comp_buf) as ordinary characters, all or nothing, and empties the buffer
// (a flushing reset writes each buffer so).
// When they do not fit, `error` is E2BIG and they stay held. Nothing held is
// the common case and costs one test.
template <class P>
inline void write_held(iconv_state *st, const uint32_t *held, size_t *held_len, char **outbuf,
                       size_t *outbytesleft) {
    if (*held_len != 0) write_held_incs<P>(st, held, held_len, outbuf, outbytesleft);
}

// Writes the characters of a composition held from an earlier call that the
// input has shown to make up nothing: each one whole, in order, as far as
// they fit, taking the ones written out of comp_buf. When not all fit,
// `error` is E2BIG and the rest stay held, so a caller with room for fewer
// characters than are held still gets one a call.
template <class P>
inline void write_held_composition(iconv_state *st, char **outbuf, size_t *outbytesleft) {
    if (!composing<P>(st)) return;
    size_t done = 0;
    while (done < st->comp_buf_len) {
        size_t one = 1;
        write_held<P>(st, st->comp_buf + done, &one, outbuf, outbytesleft);
        if (st->error != 0) break;
        ++done;
    }
    st->comp_buf_len -= done;
    memmove(st->comp_buf, st->comp_buf + done, st->comp_buf_len * sizeof(uint32_t));
}

}  // namespace icv

#endif
