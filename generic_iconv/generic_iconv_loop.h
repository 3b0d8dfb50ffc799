// The conversion loop, written once against encoding_desc: one character
// travels read (or restore recognition, or a compose pass), classify
// (illegal, NUL, no character, non-identical), convert through UCS-4, write
// all or nothing, commit.
//
// The decisions it hands off live beside it: the slots as a pair reaches them
// (generic_iconv_binding.h), writing (generic_iconv_output.h), the policies and
// their replacements (generic_iconv_policies.h), restore recognition
// (generic_iconv_restore.h) and composition (generic_iconv_compose.h).
#ifndef GENERIC_ICONV_LOOP_H
#define GENERIC_ICONV_LOOP_H

#include <errno.h>

#include "generic_iconv/generic_iconv_compose.h"
#include "generic_iconv/generic_iconv_output.h"
#include "generic_iconv/generic_iconv_binding.h"
#include "generic_iconv/generic_iconv_policies.h"
#include "generic_iconv/generic_iconv_restore.h"

namespace icv {

// Turns the source inc into the inc list, applying a policy when the
// character is illegal or non-identical. False: the call ends (`error`).
template <class P>
inline bool convert(iconv_state *st, uint32_t flags, uint32_t inc, const char *p, size_t n,
                    inc_list &list) {
    if (P::same_desc(st)) {
        list.inc[0] = inc;
        list.len = 1;
        return true;
    }
    uint32_t ucs4[GENERIC_UCS4_LIST_LEN];
    size_t ucs4_len = 0;
    if (inc_to_inc_fn direct = P::inc_to_inc(st)) {
        const int32_t r = direct(&list.inc[0], inc);
        if (r == INC_TO_INC_ILLEGAL) return illegal_policy<P>(st, flags, p, n, list);
        if (r != INC_TO_INC_NON_IDENTICAL) {
            list.len = 1;
            return true;
        }
        if (P::from(st).inc_to_ucs4 == nullptr ||
            P::from(st).inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
            ucs4_len = 0;
        non_identical_policy<P>(st, flags, p, n, ucs4, ucs4_len, list);
        return true;
    }
    if (P::from(st).inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
        return illegal_policy<P>(st, flags, p, n, list);
    ICV_ASSERT(ucs4_len <= sizeof ucs4);
    const int32_t m = P::to(st).ucs4_to_inc(list.inc, ucs4, ucs4_len);
    if (m > 0) {
        list.len = size_t(m) / sizeof(uint32_t);
        ICV_ASSERT(list.len <= GENERIC_INC_LIST_LEN);
        return true;
    }
    non_identical_policy<P>(st, flags, p, n, ucs4, ucs4_len, list);
    return true;
}

// The slots a plain character goes through, looked up once per call: no call
// changes a state's encodings or options.
struct char_slots {
    int32_t (*read)(iconv_state *, const char *, size_t, uint32_t *);
    int32_t (*to_ucs4)(uint32_t *, size_t *, uint32_t);
    int32_t (*to_inc)(uint32_t *, const uint32_t *, size_t);
    void (*save_target)(void *);
    int32_t (*write)(iconv_state *, uint32_t, char *, size_t);
};

template <class P>
inline char_slots char_slots_of(const iconv_state *st) {
    const encoding_desc &from = P::from(st), &to = P::to(st);
    return {P::from_wchar(st) ? from.read_wchar : from.read_char, from.inc_to_ucs4, to.ucs4_to_inc,
            to.save_udata, P::to_wchar(st) ? to.output_wchar : to.output_char};
}

// A plain character (one that needs none of the loop's special cases),
// converted and written without the policies: one UCS-4 value that the
// target maps to one inc, written whole. True when it
// was written; false with `error` 0 when the character needs convert() and
// output_incs() (it is illegal, non-identical or more than one inc), false
// with `error` E2BIG (and nothing written) when it does not fit. Conversions
// are pure, so convert() may do this one's work again.
template <class P>
inline bool write_plain_char(iconv_state *st, const char_slots &slots, uint32_t inc, char **outbuf,
                             size_t *outbytesleft, inc_list &list) {
    uint32_t ucs4[GENERIC_UCS4_LIST_LEN];
    size_t ucs4_len = 0;
    if (slots.to_ucs4(ucs4, &ucs4_len, inc) <= 0) return false;
    if (slots.to_inc(list.inc, ucs4, ucs4_len) != int32_t(sizeof(uint32_t))) return false;
    if (slots.save_target) slots.save_target(st->to_enc_udata);
    const int32_t w = slots.write(st, list.inc[0], *outbuf, *outbytesleft);
    if (w <= 0) {
        write_failed<P>(st, outbuf, outbytesleft, *outbuf, *outbytesleft);
        return false;
    }
    *outbuf += w;
    *outbytesleft -= size_t(w);
    return true;
}

// The engine's own run, built from the slots: plain characters, each one the
// loop would read, convert to one UCS-4 value and one target inc, and write
// whole without a policy, in a loop that keeps the buffers' positions
// in registers. The first that cannot is read again by the general loop, its
// error cleared, so this runs only for a source without a checkpoint (whose
// read can be repeated: its private data, if any, only settles). False when a
// character did not fit (`error` E2BIG); the call then ends.
template <class P>
inline bool default_run(iconv_state *st, const char_slots &slots, char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft) {
    if (P::from(st).save_udata != nullptr) return true;
    const char *in = *inbuf;
    size_t in_left = *inbytesleft;
    char *out = *outbuf;
    size_t out_left = *outbytesleft;
    bool fits = true;
    while (in_left != 0 && out_left != 0) {
        uint32_t inc = NO_CHAR_INC;
        const int32_t n = slots.read(st, in, in_left, &inc);
        uint32_t ucs4[GENERIC_UCS4_LIST_LEN];
        size_t ucs4_len = 0;
        uint32_t target[GENERIC_INC_LIST_LEN];
        if (n <= 0 || size_t(n) > in_left || st->error != 0 || inc == 0 || inc == NO_CHAR_INC ||
            slots.to_ucs4(ucs4, &ucs4_len, inc) <= 0 ||
            slots.to_inc(target, ucs4, ucs4_len) != int32_t(sizeof(uint32_t))) {
            st->error = 0;
            break;
        }
        if (slots.save_target) slots.save_target(st->to_enc_udata);
        const int32_t w = slots.write(st, target[0], out, out_left);
        if (w <= 0) {
            write_failed<P>(st, &out, &out_left, out, out_left);
            fits = false;
            break;
        }
        out += w;
        out_left -= size_t(w);
        in += n;
        in_left -= size_t(n);
    }
    commit_input(st, inbuf, inbytesleft, *inbytesleft - in_left);
    *outbuf = out;
    *outbytesleft = out_left;
    return fits;
}

// The run a pass starts with: the binding's (its kernel), or the engine's
// own where the pair converts characters one to one through UCS-4 (no same
// descriptor, no direct conversion, no composition). False when the call
// ends (`error` E2BIG).
template <class P>
inline bool start_with_run(iconv_state *st, const char_slots &slots, char **inbuf,
                           size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if constexpr (has_run<P>) {
        P::run(st, inbuf, inbytesleft, outbuf, outbytesleft);
        return true;
    } else {
        if (P::same_desc(st) || P::inc_to_inc(st) != nullptr || P::comp_table(st) != nullptr)
            return true;
        return default_run<P>(st, slots, inbuf, inbytesleft, outbuf, outbytesleft);
    }
}

// What becomes of the character just read.
enum class step { write, skip, end_call };

// Classifies the character read at p (n bytes, its inc) and builds the inc
// list that stands for it.
template <class P>
inline step classify(iconv_state *st, uint32_t flags, const char *p, size_t n, uint32_t inc,
                     inc_list &list) {
    if (st->error != 0) {
        // A read failure is illegal input, except input that ends inside a
        // character in a streaming call: the caller supplies the rest.
        const bool illegal =
            (st->error == EILSEQ && n != 0) || (st->error == EINVAL && st->via_iconvstr);
        if (!illegal) return step::end_call;
        if (st->error == EINVAL) ICV_ASSERT(st->via_iconvstr);
        return illegal_policy<P>(st, flags, p, n, list) ? step::write : step::end_call;
    }
    if (inc == 0) {
        // NUL: an ordinary character, except in a one-shot string, where it
        // ends the string or is skipped.
        list.len = 0;
        if (!st->via_iconvstr)
            list.inc[list.len++] = 0;
        else if (!(flags & STRFLAG_SKIP_NUL))
            return step::end_call;
        return step::write;
    }
    if (inc == NO_CHAR_INC) return step::skip;
    return convert<P>(st, flags, inc, p, n, list) ? step::write : step::end_call;
}

// Converts characters while input and room are left; stops with `error` set
// when the call is to fail. A pass starts with a run, unless restore
// recognition must see every character first or characters held from the
// previous call must go out first; then one character travels read,
// classify, convert, write, and one commit moves the input past it.
template <class P>
inline void char_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft) {
    // Nothing in a call changes these; the common character takes a short
    // way when they allow it.
    const uint32_t flags = st->flags;
    const bool one_to_one =
        !P::same_desc(st) && P::inc_to_inc(st) == nullptr && P::comp_table(st) == nullptr;
    const char_slots slots = char_slots_of<P>(st);
    void (*const save_source_udata)(void *) = P::from(st).save_udata;
    for (;;) {
        if (!(flags & BEHAV_RESTORE_ANY) && st->restore_len == 0 && st->comp_buf_len == 0) {
            if (!start_with_run<P>(st, slots, inbuf, inbytesleft, outbuf, outbytesleft)) return;
            if (*inbytesleft == 0 || *outbytesleft == 0) return;
        }
        const char *const p = *inbuf;
        if (save_source_udata) save_source_udata(st->from_enc_udata);

        // Read.
        if (flags & BEHAV_RESTORE_ANY) {
            const restore_outcome r =
                restore_recognition<P>(st, flags, inbuf, inbytesleft, outbuf, outbytesleft);
            if (st->error != 0 || r == restore_outcome::hold) return;
            if (r == restore_outcome::complete || r == restore_outcome::text) {
                if (*inbytesleft == 0 || *outbytesleft == 0) return;
                continue;
            }
        } else {
            // Characters held by recognition that has since been switched off
            // go out before anything that follows them.
            if (st->restore_len != 0) {
                write_held<P>(st, st->restore_buf, &st->restore_len, outbuf, outbytesleft);
                if (st->error != 0) return;
            }
        }
        uint32_t inc = NO_CHAR_INC;
        int32_t n = composing<P>(st)
                        ? compose_pass<P>(st, p, *inbytesleft, &inc, outbuf, outbytesleft)
                        : slots.read(st, p, *inbytesleft, &inc);
        // A reader that reports past its input, or no progress without saying
        // why, must not make the loop spin or overrun.
        if (n < 0 || size_t(n) > *inbytesleft) n = 0;
        if (n == 0 && st->error == 0) st->error = EINVAL;
        inc_list list;
        bool written = false;
        if (one_to_one && st->error == 0 && inc != 0 && inc != NO_CHAR_INC) {
            // With restore recognition on no run is taken, and this short way
            // keeps the common character off the policies.
            written = write_plain_char<P>(st, slots, inc, outbuf, outbytesleft, list);
            if (!written && st->error != 0) return;
        }
        if (!written) {
            // A one-shot string cut inside its last character: the
            // replacement stands for the whole tail.
            const bool string_tail = st->error == EINVAL && st->via_iconvstr;

            // Classify and convert.
            const step s = classify<P>(st, flags, p, size_t(n), inc, list);
            if (s == step::end_call) return;

            // Write all or nothing.
            if (s == step::write) {
                output_incs<P>(st, list.inc, list.len, outbuf, outbytesleft);
                if (st->error != 0) return;
                st->comp_buf_len = 0;  // a composed key's held incs are written
                if (string_tail) n = int32_t(*inbytesleft);
            }
        }

        // Commit.
        commit_input(st, inbuf, inbytesleft, size_t(n));
        if (*inbytesleft == 0 || *outbytesleft == 0) return;
    }
}

// A conversion call with input: clear, loop, end.
template <class P>
inline size_t conversion_call(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) {
    st->non_id_count = 0;
    st->error = 0;
    errno = 0;
    if (*inbytesleft != 0 && *outbytesleft != 0)
        char_loop<P>(st, inbuf, inbytesleft, outbuf, outbytesleft);
    if (st->error != 0) {
        restore_source<P>(st);
        errno = st->error;
        return ICV_CONV_FAILED;
    }
    if (*inbytesleft != 0 && *outbytesleft == 0) {
        st->error = E2BIG;
        errno = E2BIG;
        return ICV_CONV_FAILED;
    }
    return st->non_id_count;
}

// The loop of a declared pair, and the pick that gives it to a state opened
// as the pair's binding opens it: its two descriptors, no wide characters,
// no direct inc-to-inc conversion, and the pair's composition table (any
// other state takes the generic loop).
template <class P>
size_t declared_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                     size_t *outbytesleft) {
    return conversion_call<P>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

template <class P>
conversion_loop declared_specialised_loop(const iconv_state *st) {
    using C = typename P::composition;
    const bool as_opened =
        st->from_enc == P::from_descriptor::exported && st->to_enc == P::to_descriptor::exported &&
        !st->from_wchar && !st->to_wchar && st->inc_to_inc == nullptr &&
        st->comp_table == C::table &&
        (C::table == nullptr || (st->comp_len == C::size && st->comp_mode == C::mode));
    return as_opened ? declared_loop<P> : nullptr;
}

// The binding record of a declared pair: its descriptors, the loop
// specialised for it, and its composition table.
template <class P>
constexpr binding binding_of() {
    using C = typename P::composition;
    return {P::from_descriptor::exported,
            P::to_descriptor::exported,
            declared_specialised_loop<P>,
            C::table,
            C::size,
            C::mode};
}

}  // namespace icv

#endif
