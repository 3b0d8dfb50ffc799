// Composition, read side: a run of source characters that makes up a
// sequence of the state's composition table is read as the table's key. (The
// write side, expanding a target key into its sequence, is part of the output
// step.)
#ifndef GENERIC_ICONV_COMPOSE_H
#define GENERIC_ICONV_COMPOSE_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/generic_iconv_output.h"

namespace icv {

// The scan below compares a run with every entry of the table, thousands for
// one character. A coverage build (the fuzz targets) would report each of
// those compares to the fuzzer, which then spends nearly all its time there;
// the scan is left out of that tracing. Its result is traced where the
// caller branches on it, and a binding's rule-based match stays traced.
#if defined(__clang__)
#define ICV_UNTRACED_SCAN __attribute__((no_sanitize("coverage")))
#else
#define ICV_UNTRACED_SCAN
#endif

// True when buf[0, len) begins the entry's sequence. Most entries differ in
// their first inc, which the scan compares before it calls this.
ICV_UNTRACED_SCAN inline bool begins(const uint32_t *buf, size_t len, const comp_item &e) {
    if (len > e.seq_len || e.seq[0] != buf[0]) return false;
    for (size_t k = 1; k < len; ++k)
        if (e.seq[k] != buf[k]) return false;
    return true;
}

// COMPOSE_WHOLE: buf is a whole sequence (key stored); COMPOSE_BEGINNING: a
// proper beginning of the deciding entry; COMPOSE_NO_ENTRY: no entry begins
// with buf.
ICV_UNTRACED_SCAN inline int32_t compose_match(const uint32_t *buf, size_t buf_len,
                                               const comp_item *table, size_t comp_len,
                                               uint32_t *inc) {
    ICV_ASSERT(buf_len && comp_len && inc);
    for (size_t i = 0; i < comp_len; ++i) {
        const comp_item &e = table[i];
        if (e.seq[0] != buf[0] || !begins(buf, buf_len, e)) continue;
        if (e.seq_len == buf_len) {
            *inc = e.key;
            return COMPOSE_WHOLE;
        }
        return COMPOSE_BEGINNING;
    }
    return COMPOSE_NO_ENTRY;
}

// Reads in place of read_source(): a run of source incs that makes up a table
// sequence is delivered as its key, with the bytes of the whole run; a run
// that cannot go on delivers its first character alone, and the characters
// after it are read again by the following passes. A run cut off by the end
// of the input stays in comp_buf for the next call; when that call cannot
// complete it, the held characters are written first as ordinary text, as
// many as fit (the rest stay held when the room runs out). A streaming call
// whose input ends inside a character that may continue a run holds the run
// and ends with EINVAL at that character, so the run reads the same however
// the input is split. Returns the bytes to consume; when held characters did
// not all fit, `error` is E2BIG and the result 0.
template <class P>
inline int32_t compose_pass(iconv_state *st, const char *p, size_t left, uint32_t *inc,
                            char **outbuf, size_t *outbytesleft) {
    for (;;) {
        const size_t k0 = st->comp_buf_len;
        const char *q = p;
        size_t rest = left;
        uint32_t first = NO_CHAR_INC;
        int32_t first_len = 0;
        for (;;) {
            uint32_t t = NO_CHAR_INC;
            const int32_t n = read_source<P>(st, q, rest, &t);
            const bool usable = st->error == 0 && t != NO_CHAR_INC && n > 0 && size_t(n) <= rest;
            if (q == p && k0 == 0 && !usable) {
                *inc = t;  // an ordinary read, delivered as it stands
                return n;
            }
            // The input ends inside a character that may continue the run,
            // in a streaming call: the characters this pass accepted are
            // held, as at the end of the input, and the next pass, which
            // starts at the cut character, ends the call with EINVAL and the
            // run still held. The caller supplies the rest of the character
            // and the run goes on; or it ends there, and a flush writes it.
            if (st->error == EINVAL && !st->via_iconvstr) {
                if (q == p) {
                    st->comp_buf_len = k0;
                    return COMPOSE_BEGINNING;
                }
                st->error = 0;
                save_source<P>(st);
                *inc = NO_CHAR_INC;
                return int32_t(left - rest);
            }
            int32_t m = COMPOSE_NO_ENTRY;
            uint32_t key = 0;
            if (usable && st->comp_buf_len < 4) {
                if (q == p) {
                    first = t;
                    first_len = n;
                }
                q += n;
                rest -= size_t(n);
                st->comp_buf[st->comp_buf_len++] = t;
                if constexpr (has_compose_match<P>)
                    m = P::compose_match(st->comp_buf, st->comp_buf_len, &key);
                else
                    m = compose_match(st->comp_buf, st->comp_buf_len, P::comp_table(st),
                                      st->comp_len, &key);
            }
            if (m == COMPOSE_WHOLE) {
                // The incs held from earlier calls stay held until the key's
                // output is written (the loop then empties the buffer): a key
                // that does not fit is composed again by the next call from
                // them and this call's input.
                st->comp_buf_len = k0;
                *inc = key;
                return int32_t(left - rest);
            }
            if (m == COMPOSE_BEGINNING) {
                if (rest != 0) continue;
                save_source<P>(st);
                *inc = NO_CHAR_INC;
                return int32_t(left);
            }
            st->error = 0;
            if (k0 == 0) {
                st->comp_buf_len = 0;
                *inc = first;
                return first_len;
            }
            break;
        }
        st->comp_buf_len = k0;
        write_held_composition<P>(st, outbuf, outbytesleft);
        if (st->error != 0) return 0;
    }
}

}  // namespace icv

#endif
