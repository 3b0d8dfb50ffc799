// Conversion calls on arbitrary input with any flag word. The input is
// converted three ways:
//   - in one call;
//   - in pieces, each call with ample output room, with resets in between;
//   - in pieces again, with small output buffers and resets in between.
// Without the transliteration bit, the first two must be exactly what the
// rules prescribe, call by call (the model below). The third must equal the
// first (split invariance) for every flag word, the restore bits included: a
// possible hex replacement group cut by a split, even inside a character, is
// held and decided exactly as one call over the joined input decides it. A
// reset with an output buffer ends a held group (it writes it as text), so the
// third run makes one only where nothing is held, and a reset without a
// buffer otherwise.
//
// Input: flag word (4 bytes, little-endian), options (1 byte), split seed
// (3 bytes), then the UCS-2BE input.
//   options bit 0: use the generic-path module instead of the shipped one
//   options bits 1-2: at split points, 0 no reset, 1 a reset without an
//                     output buffer, 2 a reset with one, 3 either at random
//   options bits 3-5: largest input piece, 2^k bytes (k = 0..7 gives 1..128)
//   options bits 6-7: output room per call in the third run, up to 1, 4, 16
//                     or 64 bytes
#include <ctype.h>

#include <array>

#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

enum class end_status { done, illegal, truncated };

end_status status_of(const call_result &c) {
    if (c.result != ICV_CONV_FAILED) return end_status::done;
    return c.error == EILSEQ ? end_status::illegal : end_status::truncated;
}

struct run {
    std::vector<char> out;
    size_t consumed = 0;
    end_status end = end_status::done;
};

// ---- the rules ----------------------------------------------------------------

bool hex_digit(uint32_t c) {
    return c < 0x80 && isxdigit(static_cast<int>(c)) != 0;
}
int hex_value(uint32_t c) {
    return isdigit(static_cast<int>(c)) ? int(c - '0') : (int(c) | 0x20) - 'a' + 10;
}

// The prefix that a group beginning with `first` must have under the flags.
const char *group_prefix(uint32_t flags, uint32_t first) {
    if ((flags & BEHAV_NON_ID_RESTORE) && first == 'N') return "NI--";
    if ((flags & BEHAV_ILLEGAL_RESTORE) && first == 'I') return "IL--";
    return nullptr;
}

// Conversion calls by the rules, for flags without transliteration: each
// character is read, classified and replaced on its own; with a restore bit,
// a hex replacement group is first looked for at every character, and a
// possible group cut off by the end of a call's input (also inside a
// character) is held for the next. Held characters come before the input:
// when no group begins at the first of them, it alone is text, and the search
// goes on at the next.
struct model_engine {
    uint32_t flags;
    std::vector<uint32_t> held;  // characters of a possible group
    std::vector<char> out;

    void write_text(const std::vector<uint32_t> &chars) {
        for (uint32_t c : chars) out.push_back(char(c));  // prefix letters and digits
    }

    void hex(const char *prefix, const uint8_t *p) {
        static constexpr char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 2; ++i) {
            out.insert(out.end(), prefix, prefix + 4);
            out.push_back(digits[p[i] >> 4]);
            out.push_back(digits[p[i] & 15]);
        }
    }

    enum class group { complete, held, cut, none };

    // Restore recognition over the held characters and then those at p.
    group recognise(const uint8_t *p, size_t left, size_t &used) {
        std::vector<uint32_t> chars;
        used = 0;
        for (size_t k = 0;; ++k) {
            uint32_t c;
            if (k < held.size()) {
                c = held[k];
            } else if (left - used < 2) {
                if (k == 0 || left == used) return group::none;
                held = chars;  // the input ends inside a character
                return group::cut;
            } else {
                c = be16(p + used);
            }
            chars.push_back(c);
            const char *prefix = group_prefix(flags, chars[0]);
            if (prefix == nullptr || (k < 4 ? c != uint32_t(prefix[k]) : !hex_digit(c)))
                return group::none;
            if (k >= held.size()) used += 2;
            if (chars.size() == icv::HEX_GROUP_LEN) {
                out.push_back(char(hex_value(chars[4]) * 16 + hex_value(chars[5])));
                held.clear();
                return group::complete;
            }
            if (k >= held.size() && used == left) {
                held = chars;
                return group::held;
            }
        }
    }

    // One call on [p, p+len): the bytes it consumes and how it ends.
    std::pair<size_t, end_status> call(const uint8_t *p, size_t len) {
        size_t pos = 0;
        while (pos < len) {
            if (flags & BEHAV_RESTORE_ANY) {
                size_t used = 0;
                const group g = recognise(p + pos, len - pos, used);
                if (g == group::cut) return {pos + used, end_status::truncated};
                if (g != group::none) {
                    pos += used;
                    continue;
                }
                if (!held.empty()) {
                    // No group begins at the first held character: it alone
                    // is text.
                    write_text({held[0]});
                    held.erase(held.begin());
                    continue;
                }
            }
            if (len - pos < 2) return {pos, end_status::truncated};
            const uint32_t u = be16(p + pos);
            if (ucs2_illegal(u)) {
                if (flags & BEHAV_ILLEGAL_DISCARD) {
                } else if (flags & STRFLAG_SUBSTITUTE) {
                    out.push_back('?');
                } else if (flags & BEHAV_ILLEGAL_HEX) {
                    hex("IL--", p + pos);
                } else {
                    return {pos, end_status::illegal};
                }
            } else if (u == 0xFEFF) {
            } else if (const uint32_t code = euckr_code(u); code == 0 && u != 0) {
                if (flags & BEHAV_NON_ID_DISCARD) {
                } else if (flags & BEHAV_NON_ID_HEX) {
                    hex("NI--", p + pos);
                } else {
                    out.push_back('?');
                }
            } else if (code < 0x80) {
                out.push_back(char(code));
            } else {
                out.push_back(char(code >> 8));
                out.push_back(char(code & 0xFF));
            }
            pos += 2;
        }
        return {pos, end_status::done};
    }

    // A reset with an output buffer.
    void flush() {
        write_text(held);
        held.clear();
    }
};

// ---- the runs -------------------------------------------------------------------

struct schedule {
    size_t max_piece;
    size_t max_room;
    unsigned reset_mode;
    explicit schedule(uint8_t options)
        : max_piece(size_t(1) << ((options >> 3) & 7)),
          max_room(std::array<size_t, 4>{1, 4, 16, 64}[options >> 6]),
          reset_mode((options >> 1) & 3) {}
    unsigned reset(split_rng &rng) const {
        return reset_mode == 3 ? unsigned(rng.in(0, 2)) : reset_mode;
    }
};

// Room for the output of any call of `len` input bytes, held characters
// included.
size_t ample(size_t len) {
    return 16 * len + 64;
}

// The whole input in one call.
run convert_whole(const module &m, uint32_t flags, const uint8_t *data, size_t n) {
    for (size_t room = ample(n);; room *= 4) {
        iconv_state *st = m.open_attr(int(flags), nullptr);
        FUZZ_CHECK(st != ICV_OPEN_FAILED);
        exact_buffer in(data, n), out(room);
        const call_result c = checked_call(m, st, in.data(), n, out.data(), room);
        if (c.result == ICV_CONV_FAILED && c.error == E2BIG) {
            m.close(st);
            continue;  // only transliteration writes this much
        }
        run r;
        r.out.assign(out.data(), out.data() + c.written);
        r.consumed = c.consumed;
        r.end = status_of(c);
        FUZZ_CHECK(flush(m, st, 64, r.out) == 0);
        m.close(st);
        return r;
    }
}

// The input in pieces, each call with ample room, against the model call by
// call. Input that a call leaves unconsumed (an incomplete character) is
// passed again with the next piece, as a streaming caller does.
void check_pieces(const module &m, uint32_t flags, const schedule &sch, split_rng &rng,
                  const uint8_t *data, size_t n) {
    iconv_state *st = m.open_attr(int(flags), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    model_engine want{flags, {}, {}};
    std::vector<char> out;
    size_t consumed = 0;
    for (size_t fed = 0; fed < n;) {
        fed = std::min(n, fed + rng.in(1, sch.max_piece));
        if (consumed != 0) {
            const unsigned reset = sch.reset(rng);
            if (reset == 1) {
                FUZZ_CHECK(m.iconv(st, nullptr, nullptr, nullptr, nullptr) == 0);
            } else if (reset == 2) {
                FUZZ_CHECK(flush(m, st, 64, out) == 0);
                want.flush();
            }
        }
        const size_t len = fed - consumed;
        exact_buffer in(data + consumed, len), buf(ample(len));
        const call_result c = checked_call(m, st, in.data(), len, buf.data(), buf.n);
        out.insert(out.end(), buf.data(), buf.data() + c.written);
        const auto [want_consumed, want_end] = want.call(data + consumed, len);
        FUZZ_CHECK(c.consumed == want_consumed);
        FUZZ_CHECK(status_of(c) == want_end);
        FUZZ_CHECK(c.result != ICV_CONV_FAILED || c.error != E2BIG);
        consumed += c.consumed;
        if (want_end == end_status::illegal) break;
    }
    FUZZ_CHECK(flush(m, st, 64, out) == 0);
    want.flush();
    FUZZ_CHECK(out == want.out);
    m.close(st);
}

// The input in pieces with small output buffers: a call that stops for lack
// of room is repeated with new room, and one that moved nothing gets room
// enough for any character.
run convert_split(const module &m, uint32_t flags, const schedule &sch, split_rng &rng,
                  const uint8_t *data, size_t n) {
    iconv_state *st = m.open_attr(int(flags), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    run r;
    size_t fed = 0;         // input handed to the module so far
    bool need_more = true;  // the last call used what it was given
    bool stalled = false;   // the last call moved nothing for lack of room
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls < 4 * n + 64);
        if (need_more) {
            if (fed == n) break;
            fed = std::min(n, fed + rng.in(1, sch.max_piece));
        }
        if (calls != 0) {
            unsigned reset = sch.reset(rng);
            if (reset == 2 && st->restore_len != 0) reset = 1;  // a flush would end the group
            if (reset == 1) {
                FUZZ_CHECK(m.iconv(st, nullptr, nullptr, nullptr, nullptr) == 0);
            } else if (reset == 2) {
                FUZZ_CHECK(flush(m, st, 64, r.out) == 0);
            }
        }
        const size_t room = stalled ? 512 : rng.in(0, sch.max_room);
        exact_buffer in(data + r.consumed, fed - r.consumed), out(room);
        const call_result c = checked_call(m, st, in.data(), in.n, out.data(), room);
        r.out.insert(r.out.end(), out.data(), out.data() + c.written);
        r.consumed += c.consumed;
        const bool moved = c.consumed != 0 || c.written != 0;
        r.end = status_of(c);
        need_more = true;
        stalled = false;
        if (c.result == ICV_CONV_FAILED && c.error == E2BIG) {
            FUZZ_CHECK(moved || room < 512);  // 512 bytes always make progress
            r.end = end_status::done;
            need_more = false;
            stalled = !moved;
        } else if (r.end == end_status::illegal) {
            break;
        }
    }
    FUZZ_CHECK(flush(m, st, 64, r.out) == 0);
    m.close(st);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    header_reader h{data, size};
    const uint32_t flags = h.word();
    const uint8_t options = h.byte();
    split_rng rng(uint32_t(h.byte()) | uint32_t(h.byte()) << 8 | uint32_t(h.byte()) << 16);
    const module &m = (options & 1) ? generic_module() : fast_module();
    const schedule sch(options);

    const run whole = convert_whole(m, flags, h.p, h.n);
    if (!(flags & BEHAV_NON_ID_TRANSLIT)) {
        model_engine want{flags, {}, {}};
        const auto [consumed, end] = want.call(h.p, h.n);
        want.flush();
        FUZZ_CHECK(whole.end == end);
        FUZZ_CHECK(whole.consumed == consumed);
        FUZZ_CHECK(whole.out == want.out);
        check_pieces(m, flags, sch, rng, h.p, h.n);
    }
    const run split = convert_split(m, flags, sch, rng, h.p, h.n);
    FUZZ_CHECK(split.end == whole.end);
    FUZZ_CHECK(split.consumed == whole.consumed);
    FUZZ_CHECK(split.out == whole.out);
    return 0;
}
