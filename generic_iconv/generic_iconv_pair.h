// How the engine reaches a binding's two encodings, and the slots as the loop
// calls them.
//
// The loop is a template over how it reaches the two encodings (a "pair"):
// dynamic_pair reads the descriptors and options from the state, so it serves
// any two encodings; a binding may instantiate the same loop with a pair whose
// descriptors are compile-time constants, so the compiler calls and inlines
// the slots directly. A pair provides:
//
//   static const encoding_desc &from(const iconv_state *), &to(...)
//   static bool from_wchar(...), to_wchar(...), same_desc(...)
//   static const comp_item *comp_table(...)       // null: composition off
//   static inc_to_inc_fn inc_to_inc(...)
//
// and optionally plain_run(st, inbuf, inbytesleft, outbuf, outbytesleft),
// which converts a run of characters that need none of the loop's special
// cases exactly as the loop would, and stops before the first that does.
#ifndef GENERIC_ICONV_PAIR_H
#define GENERIC_ICONV_PAIR_H

#include <concepts>

#include "generic_iconv/generic_iconv.h"

namespace icv {

// A conversion loop for one pair of encodings, as _generic_iconv calls it.
using conversion_loop = size_t (*)(iconv_state *st, char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft);

// What a binding supplies: the two encodings it joins, optionally a function
// that picks a loop specialised for a state's encodings (null: the generic
// loop; the pick is made once per conversion call), and optionally a
// composition table that every state it opens carries.
struct binding {
    const encoding_desc *from;
    const encoding_desc *to;
    conversion_loop (*specialised_loop)(const iconv_state *st);
    const comp_item *comp_table = nullptr;  // null: composition off
    size_t comp_len = 0;
    int32_t comp_mode = 0;
};
extern const binding module_binding;

// A new state holding what a binding set in `bound` (its encodings and
// options; every other field zero), opened by the engine; ICV_OPEN_FAILED
// with errno set when allocation or the encodings' open fails.
iconv_state *open_state(const iconv_state &bound);

// A new state bound to module_binding's encodings and composition table. A
// state for a one-shot string conversion is marked before the engine opens it.
enum class state_use { stream, one_shot };
iconv_state *open_state(state_use use);

// The incs that stand for one source character.
struct inc_list {
    uint32_t inc[GENERIC_INC_LIST_LEN];
    size_t len = 0;  // in incs
};

struct dynamic_pair {
    static const encoding_desc &from(const iconv_state *st) { return *st->from_enc; }
    static const encoding_desc &to(const iconv_state *st) { return *st->to_enc; }
    static bool from_wchar(const iconv_state *st) { return st->from_wchar != 0; }
    static bool to_wchar(const iconv_state *st) { return st->to_wchar != 0; }
    static bool same_desc(const iconv_state *st) { return st->from_enc == st->to_enc; }
    static const comp_item *comp_table(const iconv_state *st) { return st->comp_table; }
    static inc_to_inc_fn inc_to_inc(const iconv_state *st) { return st->inc_to_inc; }
};

template <class P>
concept has_plain_run = requires(iconv_state *st, char **in, size_t *il, char **out, size_t *ol) {
    P::plain_run(st, in, il, out, ol);
};

// A pair may also give compose_match(buf, buf_len, key), which must decide
// exactly as the engine's scan of the pair's composition table does (1, 0 or
// -1, the key on a full match) without scanning it: for a table whose
// sequences follow a rule.
template <class P>
concept has_compose_match = requires(const uint32_t *buf, size_t len, uint32_t *key) {
    { P::compose_match(buf, len, key) } -> std::same_as<int32_t>;
};

// The source's read_char, or read_wchar for wide-character input.
template <class P>
inline int32_t read_source(iconv_state *st, const char *p, size_t left, uint32_t *inc) {
    return P::from_wchar(st) ? P::from(st).read_wchar(st, p, left, inc)
                             : P::from(st).read_char(st, p, left, inc);
}

// The target's output_char, or output_wchar for wide-character output.
template <class P>
inline int32_t write_target(iconv_state *st, uint32_t inc, char *o, size_t left) {
    return P::to_wchar(st) ? P::to(st).output_wchar(st, inc, o, left)
                           : P::to(st).output_char(st, inc, o, left);
}

template <class P>
inline void save_source(iconv_state *st) {
    if (P::from(st).save_udata) P::from(st).save_udata(st->from_enc_udata);
}

template <class P>
inline void restore_source(iconv_state *st) {
    if (P::from(st).restore_udata) P::from(st).restore_udata(st->from_enc_udata);
}

// A composition table read in mode 0 composes source characters into keys; in
// mode 1 it expands the target's keys into sequences.
template <class P>
inline bool composing(const iconv_state *st) {
    return P::comp_table(st) != nullptr && st->comp_mode == 0;
}

template <class P>
inline bool expanding(const iconv_state *st) {
    return P::comp_table(st) != nullptr && st->comp_mode == 1;
}

}  // namespace icv

#endif
