// The conversion loop, written once against encoding_desc.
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
//
// One character travels: read (or restore recognition, or a compose pass),
// classify (illegal, NUL, no character, non-identical), convert through UCS-4,
// write all or nothing, commit.
#ifndef GENERIC_ICONV_LOOP_H
#define GENERIC_ICONV_LOOP_H

#include <errno.h>
#include <string.h>

#include "generic_iconv/generic_iconv.h"

namespace icv {

// The engine's own replacement prefixes and hex digits, as UCS-4 values.
inline constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {'I', 'L', '-', '-'};
inline constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {'N', 'I', '-', '-'};
inline constexpr char GENERIC_HEX_DIGITS[] = "0123456789ABCDEF";

// A conversion loop for one pair of encodings, as _generic_iconv calls it.
using conversion_loop = size_t (*)(iconv_state *st, char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft);

// What a binding supplies: the two encodings it joins and, optionally, a
// function that picks a loop specialised for a state's encodings (null: the
// generic loop). The pick is made once per conversion call.
struct binding {
    const encoding_desc *from;
    const encoding_desc *to;
    conversion_loop (*specialised_loop)(const iconv_state *st);
};
extern const binding module_binding;

// A new state holding what a binding set in `bound` (its encodings and
// options; every other field zero), opened by the engine; ICV_OPEN_FAILED
// with errno set when allocation or the encodings' open fails.
iconv_state *open_state(const iconv_state &bound);

// A new state bound to module_binding's encodings. A state for a one-shot
// string conversion is marked before the engine opens it.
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

template <class P>
struct engine {
    // ---- slots -------------------------------------------------------------

    static int32_t read(iconv_state *st, const char *p, size_t left, uint32_t *inc) {
        return P::from_wchar(st) ? P::from(st).read_wchar(st, p, left, inc)
                                 : P::from(st).read_char(st, p, left, inc);
    }

    static int32_t write(iconv_state *st, uint32_t inc, char *o, size_t left) {
        return P::to_wchar(st) ? P::to(st).output_wchar(st, inc, o, left)
                               : P::to(st).output_char(st, inc, o, left);
    }

    static void save_source(iconv_state *st) {
        if (P::from(st).save_udata) P::from(st).save_udata(st->from_enc_udata);
    }
    static void restore_source(iconv_state *st) {
        if (P::from(st).restore_udata) P::from(st).restore_udata(st->from_enc_udata);
    }

    static bool composing(const iconv_state *st) {
        return P::comp_table(st) != nullptr && st->comp_mode == 0;
    }
    static bool expanding(const iconv_state *st) {
        return P::comp_table(st) != nullptr && st->comp_mode == 1;
    }

    // ---- output step ---------------------------------------------------------

    // Writes one inc, or rolls back to (o, r) and reports false.
    static bool write_one(iconv_state *st, uint32_t x, char **outbuf, size_t *outbytesleft, char *o,
                          size_t r) {
        const int32_t w = write(st, x, *outbuf, *outbytesleft);
        if (w > 0) {
            *outbuf += w;
            *outbytesleft -= size_t(w);
            return true;
        }
        // A writer that fails names its reason; one that does not has run out
        // of room, the only failure its contract allows.
        if (st->error == 0) st->error = E2BIG;
        *outbuf = o;
        *outbytesleft = r;
        if (P::to(st).restore_udata) P::to(st).restore_udata(st->to_enc_udata);
        return false;
    }

    // Writes the incs of one character all or nothing. Afterwards `error`
    // tells: nonzero (E2BIG) means nothing of the list stayed in the output.
    static void output_incs(iconv_state *st, const uint32_t *incs, size_t k, char **outbuf,
                            size_t *outbytesleft) {
        if (P::to(st).save_udata) P::to(st).save_udata(st->to_enc_udata);
        char *const o = *outbuf;
        const size_t r = *outbytesleft;
        for (size_t i = 0; i < k; ++i) {
            const uint32_t x = incs[i];
            if (x >= COMPOSED_INC_MIN && expanding(st)) {
                const comp_item *item = find_key(st, x);
                const size_t len = item ? (item->seq_len < 4 ? item->seq_len : 4) : 0;
                for (size_t j = 0; j < len; ++j)
                    if (!write_one(st, item->seq[j], outbuf, outbytesleft, o, r)) return;
            } else if (!write_one(st, x, outbuf, outbytesleft, o, r)) {
                return;
            }
        }
    }

    static const comp_item *find_key(const iconv_state *st, uint32_t key) {
        for (size_t i = 0; i < st->comp_len; ++i)
            if (P::comp_table(st)[i].key == key) return &P::comp_table(st)[i];
        return nullptr;
    }

    // Converts held source incs (already validated when they were read) into
    // target incs at dst; returns how many were stored.
    static size_t incs_to_incs(iconv_state *st, const uint32_t *src, size_t k, uint32_t *dst) {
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

    // Writes held source incs as ordinary characters, all or nothing; false
    // when they did not fit (E2BIG in `error`).
    static bool write_held(iconv_state *st, const uint32_t *held, size_t k, char **outbuf,
                           size_t *outbytesleft) {
        inc_list list;
        if (P::same_desc(st)) {
            memcpy(list.inc, held, k * sizeof(uint32_t));
            list.len = k;
        } else {
            list.len = incs_to_incs(st, held, k, list.inc);
        }
        output_incs(st, list.inc, list.len, outbuf, outbytesleft);
        return st->error == 0;
    }

    // Writes a composition held from the previous call, when the characters
    // after it turn out not to be source characters (a restored hex group);
    // false when it did not fit.
    static bool write_held_composition(iconv_state *st, char **outbuf, size_t *outbytesleft) {
        if (!composing(st) || st->comp_buf_len == 0) return true;
        if (!write_held(st, st->comp_buf, st->comp_buf_len, outbuf, outbytesleft)) return false;
        st->comp_buf_len = 0;
        return true;
    }

    // ---- replacements ------------------------------------------------------

    // One replacement character through the target, as one inc.
    static uint32_t hex_char_inc(iconv_state *st, uint32_t ch) {
        uint32_t inc = 0;
        const int32_t len = P::to(st).ucs4_to_inc(&inc, &ch, sizeof ch);
        ICV_ASSERT(len == sizeof(unsigned));
        return inc;
    }

    // The prefix followed by two upper-case hex digits for each of the n bytes.
    static size_t replace_with_hex_string(iconv_state *st, const uint32_t *prefix,
                                          const unsigned char *bytes, size_t n, inc_list &list) {
        ICV_ASSERT(n <= GENERIC_HELD_BYTES_MAX);
        uint32_t prefix_incs[4];
        for (size_t i = 0; i < 4; ++i) prefix_incs[i] = hex_char_inc(st, prefix[i]);
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            memcpy(&list.inc[k], prefix_incs, sizeof prefix_incs);
            list.inc[k + 4] = hex_char_inc(st, uint32_t(GENERIC_HEX_DIGITS[bytes[i] >> 4]));
            list.inc[k + 5] = hex_char_inc(st, uint32_t(GENERIC_HEX_DIGITS[bytes[i] & 0xF]));
            k += GENERIC_HEX_INCS_PER_BYTE;
        }
        list.len = k;
        return k * sizeof(uint32_t);
    }

    // The character's raw bytes: held by its reader, or in the input buffer.
    static void hex_string(iconv_state *st, const uint32_t *prefix, const char *p, size_t n,
                           inc_list &list) {
        if (st->held_len != 0)
            replace_with_hex_string(st, prefix, st->held_bytes, st->held_len, list);
        else
            replace_with_hex_string(st, prefix, reinterpret_cast<const unsigned char *>(p), n,
                                    list);
    }

    // The target's replacement characters copied as target incs.
    static void default_replacement(iconv_state *st, inc_list &list) {
        const size_t k = P::to(st).non_id_chars_len / sizeof(uint32_t);
        ICV_ASSERT(k <= GENERIC_INC_LIST_LEN);
        memcpy(list.inc, P::to(st).non_id_chars, k * sizeof(uint32_t));
        list.len = k;
    }

    // ---- policies ----------------------------------------------------------

    // Illegal input: bytes the source cannot read, or a character without a
    // UCS-4 value. Returns false when no policy absorbs it; `error` then holds
    // the reason and the call ends.
    static bool illegal_policy(iconv_state *st, uint32_t flags, const char *p, size_t n,
                               inc_list &list) {
        if (flags & BEHAV_ILLEGAL_DISCARD) {
            list.len = 0;
        } else if (flags & STRFLAG_SUBSTITUTE) {
            const encoding_desc &to = P::to(st);
            const size_t k = to.non_id_chars_len / sizeof(uint32_t);
            ICV_ASSERT(k <= GENERIC_INC_LIST_LEN);
            for (size_t i = 0; i < k; ++i) {
                list.inc[i] = to.non_id_chars[i];
                to.ucs4_to_inc(&list.inc[i], &to.non_id_chars[i], sizeof(uint32_t));
            }
            list.len = k;
        } else if (flags & BEHAV_ILLEGAL_HEX) {
            hex_string(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, p, n, list);
        } else {
            if (st->error == 0) st->error = EILSEQ;
            return false;
        }
        st->error = 0;
        return true;
    }

    // Asks the transliteration library; false when it has no usable answer.
    static bool transliterate(iconv_state *st, const uint32_t *ucs4, size_t ucs4_len,
                              inc_list &list) {
        uint32_t area[TRANSLIT_AREA_LEN];
        size_t length = 0;
        if (st->translit_fn(area, &length, ucs4, ucs4_len) == 0) return false;
        // The call passes no capacity: an answer longer than the area, or not
        // made of whole values, cannot be trusted.
        if (length > sizeof area || length % sizeof(uint32_t) != 0) return false;
        const encoding_desc &to = P::to(st);
        size_t at = 0, k = 0;
        while (at < length) {
            if (k == GENERIC_INC_LIST_LEN) return false;
            const int32_t r =
                to.ucs4_to_inc(&list.inc[k], &area[at / sizeof(uint32_t)], length - at);
            if (r < int32_t(sizeof(uint32_t))) return false;
            at += size_t(r) / sizeof(uint32_t) * sizeof(uint32_t);
            ++k;
        }
        list.len = k;
        return true;
    }

    // A valid character that the target lacks. Counted whatever follows, and
    // never an error.
    static void non_identical_policy(iconv_state *st, uint32_t flags, const char *p, size_t n,
                                     const uint32_t *ucs4, size_t ucs4_len, inc_list &list) {
        st->non_id_count += n;
        if (flags & BEHAV_NON_ID_DISCARD) {
            list.len = 0;
        } else if (flags & BEHAV_NON_ID_HEX) {
            hex_string(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, p, n, list);
        } else if (!((flags & BEHAV_NON_ID_TRANSLIT) && st->translit_fn && ucs4_len != 0 &&
                     transliterate(st, ucs4, ucs4_len, list))) {
            default_replacement(st, list);
        }
    }

    // ---- conversion of one character ----------------------------------------

    // Turns the source inc into the inc list, applying a policy when the
    // character is illegal or non-identical. False: the call ends (`error`).
    static bool convert(iconv_state *st, uint32_t flags, uint32_t inc, const char *p, size_t n,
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
            if (r == -1) return illegal_policy(st, flags, p, n, list);
            if (r != 0) {
                list.len = 1;
                return true;
            }
            if (P::from(st).inc_to_ucs4 == nullptr ||
                P::from(st).inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
                ucs4_len = 0;
            non_identical_policy(st, flags, p, n, ucs4, ucs4_len, list);
            return true;
        }
        if (P::from(st).inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0)
            return illegal_policy(st, flags, p, n, list);
        ICV_ASSERT(ucs4_len <= sizeof ucs4);
        const int32_t m = P::to(st).ucs4_to_inc(list.inc, ucs4, ucs4_len);
        if (m > 0) {
            list.len = size_t(m) / sizeof(uint32_t);
            ICV_ASSERT(list.len <= GENERIC_INC_LIST_LEN);
            return true;
        }
        non_identical_policy(st, flags, p, n, ucs4, ucs4_len, list);
        return true;
    }

    // ---- restore recognition -------------------------------------------------

    enum class restore_outcome { complete, hold, mismatch, held_do_not_fit };

    static uint32_t toDecml(iconv_state *st, uint32_t d0, uint32_t d1) {
        const int32_t i0 = P::from(st).hex_to_int(d0);
        const int32_t i1 = P::from(st).hex_to_int(d1);
        ICV_ASSERT(i0 != -1 && i1 != -1);
        return uint32_t(i0 * 16 + i1);
    }

    // Looks for a hex replacement group ("IL--" or "NI--" and two hex digits)
    // at the caller's input pointer, continuing a group held from the
    // previous call.
    static restore_outcome restore_recognition(iconv_state *st, uint32_t flags, char **inbuf,
                                               size_t *inbytesleft, char **outbuf,
                                               size_t *outbytesleft) {
        const size_t k0 = st->restore_len;
        size_t k = k0;
        const char *q = *inbuf;
        size_t src_len = *inbytesleft;
        const encoding_desc &from = P::from(st);
        for (;;) {
            uint32_t inc = NO_CHAR_INC;
            const int32_t n = read(st, q, src_len, &inc);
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
            if (k == GENERIC_HEX_GROUP_LEN) {
                // A composition held from the previous call precedes the byte;
                // both must fit, or the group is left for the next call.
                if (!write_held_composition(st, outbuf, outbytesleft) || *outbytesleft == 0) {
                    st->restore_len = k0;
                    return restore_outcome::held_do_not_fit;
                }
                **outbuf = char(toDecml(st, st->restore_buf[4], st->restore_buf[5]));
                *outbuf += 1;
                *outbytesleft -= 1;
                *inbuf = const_cast<char *>(q);
                *inbytesleft = src_len;
                st->restore_len = 0;
                return restore_outcome::complete;
            }
            if (src_len == 0) {
                if (!write_held_composition(st, outbuf, outbytesleft)) {
                    st->restore_len = k0;
                    return restore_outcome::held_do_not_fit;
                }
                *inbuf = const_cast<char *>(q);
                *inbytesleft = src_len;
                ICV_ASSERT(src_len == 0);
                return restore_outcome::hold;
            }
        }
        // Mismatch: characters held from the previous call go out first, as
        // ordinary text; what this call read is given back.
        st->restore_len = k0;
        st->error = 0;
        if (k0 != 0 && !write_held(st, st->restore_buf, k0, outbuf, outbytesleft))
            return restore_outcome::held_do_not_fit;
        restore_source(st);
        st->error = 0;
        st->restore_len = 0;
        return restore_outcome::mismatch;
    }

    // ---- composition -----------------------------------------------------------

    // 1: buf is a whole sequence (key stored); 0: a proper beginning of the
    // deciding entry; -1: no entry begins with buf.
    static int32_t compose_match(const uint32_t *buf, size_t buf_len, const comp_item *table,
                                 size_t comp_len, uint32_t *inc) {
        ICV_ASSERT(buf_len && comp_len && inc);
        for (size_t i = 0; i < comp_len; ++i) {
            const comp_item &e = table[i];
            if (buf_len > e.seq_len || memcmp(e.seq, buf, buf_len * sizeof(uint32_t)) != 0)
                continue;
            if (e.seq_len == buf_len) {
                *inc = e.key;
                return 1;
            }
            return 0;
        }
        return -1;
    }

    // Reads in place of read(): a run of source incs that makes up a table
    // sequence is delivered as its key, with the bytes of the whole run; a
    // run that cannot go on delivers its first character alone, and the
    // characters after it are read again by the following passes. A run cut
    // off by the end of the input stays in comp_buf for the next call; when
    // that call cannot complete it, the held characters are written first as
    // ordinary text. Returns the bytes to consume, or -1 when held characters
    // did not fit (E2BIG).
    static int32_t compose_pass(iconv_state *st, const char *p, size_t left, uint32_t *inc,
                                char **outbuf, size_t *outbytesleft) {
        for (;;) {
            const size_t k0 = st->comp_buf_len;
            const char *q = p;
            size_t rest = left;
            uint32_t first = NO_CHAR_INC;
            int32_t first_len = 0;
            for (;;) {
                uint32_t t = NO_CHAR_INC;
                const int32_t n = read(st, q, rest, &t);
                const bool usable =
                    st->error == 0 && t != NO_CHAR_INC && n > 0 && size_t(n) <= rest;
                if (q == p && k0 == 0 && !usable) {
                    *inc = t;  // a plain read, delivered as it stands
                    return n;
                }
                int32_t m = -1;
                uint32_t key = 0;
                if (usable && st->comp_buf_len < 4) {
                    if (q == p) {
                        first = t;
                        first_len = n;
                    }
                    q += n;
                    rest -= size_t(n);
                    st->comp_buf[st->comp_buf_len++] = t;
                    m = compose_match(st->comp_buf, st->comp_buf_len, P::comp_table(st),
                                      st->comp_len, &key);
                }
                if (m == 1) {
                    st->comp_buf_len = 0;
                    *inc = key;
                    return int32_t(left - rest);
                }
                if (m == 0) {
                    if (rest != 0) continue;
                    save_source(st);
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
            if (!write_held(st, st->comp_buf, k0, outbuf, outbytesleft)) return -1;
            st->comp_buf_len = 0;
        }
    }

    // ---- the loop --------------------------------------------------------------

    // What becomes of the character just read.
    enum class step { write, skip, end_call };

    // Classifies the character read at p (n bytes, its inc) and builds the inc
    // list that stands for it.
    static step classify(iconv_state *st, uint32_t flags, const char *p, size_t n, uint32_t inc,
                         inc_list &list) {
        if (st->error != 0) {
            // A read failure is illegal input, except input that ends inside a
            // character in a streaming call: the caller supplies the rest.
            const bool illegal =
                (st->error == EILSEQ && n != 0) || (st->error == EINVAL && st->via_iconvstr);
            if (!illegal) return step::end_call;
            if (st->error == EINVAL) ICV_ASSERT(st->via_iconvstr);
            return illegal_policy(st, flags, p, n, list) ? step::write : step::end_call;
        }
        if (inc == 0) {
            // NUL: an ordinary character, except in a one-shot string, where
            // it ends the string or is skipped.
            list.len = 0;
            if (!st->via_iconvstr)
                list.inc[list.len++] = 0;
            else if (!(flags & STRFLAG_SKIP_NUL))
                return step::end_call;
            return step::write;
        }
        if (inc == NO_CHAR_INC) return step::skip;
        return convert(st, flags, inc, p, n, list) ? step::write : step::end_call;
    }

    enum class loop_end { finished, e2big_now };

    static loop_end char_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) {
        for (;;) {
            const uint32_t flags = st->flags;
            if constexpr (has_plain_run<P>) {
                if (!(flags & BEHAV_RESTORE_ANY) && st->restore_len == 0) {
                    P::plain_run(st, inbuf, inbytesleft, outbuf, outbytesleft);
                    if (*inbytesleft == 0 || *outbytesleft == 0) return loop_end::finished;
                }
            }
            const char *const p = *inbuf;
            save_source(st);

            if (flags & BEHAV_RESTORE_ANY) {
                const restore_outcome r =
                    restore_recognition(st, flags, inbuf, inbytesleft, outbuf, outbytesleft);
                if (r == restore_outcome::hold) return loop_end::finished;
                if (r == restore_outcome::held_do_not_fit) return loop_end::e2big_now;
                if (r == restore_outcome::complete) {
                    if (*inbytesleft == 0 || *outbytesleft == 0) return loop_end::finished;
                    continue;
                }
            } else if (st->restore_len != 0) {
                // Characters held by recognition that has since been switched
                // off go out before anything that follows them.
                if (!write_held(st, st->restore_buf, st->restore_len, outbuf, outbytesleft))
                    return loop_end::e2big_now;
                st->restore_len = 0;
            }

            uint32_t inc = NO_CHAR_INC;
            int32_t n;
            if (composing(st)) {
                n = compose_pass(st, p, *inbytesleft, &inc, outbuf, outbytesleft);
                if (n < 0) return loop_end::e2big_now;
            } else {
                n = read(st, p, *inbytesleft, &inc);
            }
            // A reader that reports past its input, or no progress without
            // saying why, must not make the loop spin or overrun.
            if (n < 0 || size_t(n) > *inbytesleft) n = 0;
            if (n == 0 && st->error == 0) st->error = EINVAL;
            // A one-shot string cut inside its last character: the
            // replacement stands for the whole tail.
            const bool string_tail = st->error == EINVAL && st->via_iconvstr;

            inc_list list;
            switch (classify(st, flags, p, size_t(n), inc, list)) {
                case step::end_call:
                    return loop_end::finished;
                case step::write:
                    output_incs(st, list.inc, list.len, outbuf, outbytesleft);
                    st->held_len = 0;
                    if (st->error != 0) return loop_end::finished;
                    if (string_tail) n = int32_t(*inbytesleft);
                    break;
                case step::skip:
                    break;
            }
            *inbuf += n;
            *inbytesleft -= size_t(n);
            if (*inbytesleft == 0 || *outbytesleft == 0) return loop_end::finished;
        }
    }

    // A conversion call with input: clear, loop, end.
    static size_t run(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                      size_t *outbytesleft) {
        st->non_id_count = 0;
        st->error = 0;
        errno = 0;
        if (*inbytesleft != 0 && *outbytesleft != 0) {
            if (char_loop(st, inbuf, inbytesleft, outbuf, outbytesleft) == loop_end::e2big_now) {
                st->error = E2BIG;
                errno = E2BIG;
                return ICV_CONV_FAILED;
            }
        }
        if (st->error != 0) {
            restore_source(st);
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
};

}  // namespace icv

#endif
