// The binding interface: what a binding supplies, how the engine reaches a
// binding's two encodings, and the slots as the loop calls them.
//
// The loop is a template over how it reaches the two encodings (a "pair"):
// dynamic_pair reads the descriptors and options from the state, so it serves
// any two encodings; declared_pair makes one whose descriptors are
// compile-time constants from what a binding names, so the compiler calls and
// inlines the slots directly, and binding_of (generic_iconv_loop.h) gives the
// binding record with the loop specialised for it. A pair provides:
//
//   static const encoding_desc &from(const iconv_state *), &to(...)
//   static bool from_wchar(...), to_wchar(...), same_desc(...)
//   static const comp_item *comp_table(...)       // null: composition off
//   static inc_to_inc_fn inc_to_inc(...)
//
// and optionally run(st, inbuf, inbytesleft, outbuf, outbytesleft),
// which converts a run (characters that need none of the loop's special
// cases) exactly as the loop would, and stops before the first that does.
#ifndef GENERIC_ICONV_BINDING_H
#define GENERIC_ICONV_BINDING_H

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
concept has_run = requires(iconv_state *st, char **in, size_t *il, char **out, size_t *ol) {
    P::run(st, in, il, out, ol);
};

// A pair may also give compose_match(buf, buf_len, key), which must decide
// exactly as the engine's scan of the pair's composition table does (1, 0 or
// -1, the key on a full match) without scanning it: for a table whose
// sequences follow a rule.
template <class P>
concept has_compose_match = requires(const uint32_t *buf, size_t len, uint32_t *key) {
    { P::compose_match(buf, len, key) } -> std::same_as<int32_t>;
};

// The one move of the input: n bytes of the source have been converted and
// written. Raw bytes held for a replacement string belong to a character
// before them, so a move clears them.
inline void commit_input(iconv_state *st, char **inbuf, size_t *inbytesleft, size_t n) {
    if (n != 0) st->held_len = 0;
    *inbuf += n;
    *inbytesleft -= n;
}

// A descriptor as a binding names it: the compile-time value whose slots the
// loop inlines, and the exported object a state opened by the binding points
// at.
template <const encoding_desc &Value, const encoding_desc &Exported>
struct descriptor {
    static constexpr const encoding_desc &value = Value;
    static constexpr const encoding_desc *exported = &Exported;
};

// A binding without a run of its own, or without composition.
struct no_run {};
struct no_composition {
    static constexpr const comp_item *table = nullptr;
    static constexpr size_t size = 0;
    static constexpr int32_t mode = 0;
};

// The pair of a binding that names its two descriptors, optionally its run
// (a type with run(st, inbuf, inbytesleft, outbuf, outbytesleft), as
// run above) and its composition (a type with table, size and mode,
// and optionally match(buf, len, key), as compose_match below). Wide
// characters and a direct inc-to-inc conversion are off; a state is served
// by the pair only when it is as the binding opens it (binding_of).
template <class From, class To, class Run = no_run, class Composition = no_composition>
struct declared_pair {
    using from_descriptor = From;
    using to_descriptor = To;
    using composition = Composition;
    static constexpr const encoding_desc &from(const iconv_state *) { return From::value; }
    static constexpr const encoding_desc &to(const iconv_state *) { return To::value; }
    static constexpr bool from_wchar(const iconv_state *) { return false; }
    static constexpr bool to_wchar(const iconv_state *) { return false; }
    static constexpr bool same_desc(const iconv_state *) { return false; }
    static constexpr const comp_item *comp_table(const iconv_state *) { return Composition::table; }
    static constexpr inc_to_inc_fn inc_to_inc(const iconv_state *) { return nullptr; }

    static void run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft) requires requires {
        Run::run(st, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    { Run::run(st, inbuf, inbytesleft, outbuf, outbytesleft); }
    static int32_t compose_match(const uint32_t *buf, size_t len, uint32_t *key) requires requires {
        Composition::match(buf, len, key);
    }
    { return Composition::match(buf, len, key); }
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
