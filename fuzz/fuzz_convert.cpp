// Conversion calls on arbitrary input with any flag word: the input is
// converted in one call, and again in pieces with small output buffers and
// resets in between, and the two runs must agree. Without the restore and
// transliteration bits the one-call run must also be exactly what the
// policies prescribe, character by character.
//
// Input: flag word (4 bytes, little-endian), options (1 byte), split seed
// (3 bytes), then the UCS-2BE input.
//   options bit 0: use the generic-path module instead of the shipped one
//   options bits 1-2: at split points, 0 no reset, 1 a reset without an
//                     output buffer, 2 a reset with one, 3 either at random
//   options bits 3-5: largest input piece, 2^k bytes (k = 0..7 gives 1..128)
//   options bits 6-7: output room per call, up to 1, 4, 16 or 64 bytes
//
// With a restore bit set, a split that falls inside a possible hex
// replacement group changes the output by design: characters held at the end
// of one call are written as text when the next call cannot complete the
// group, and a group cut inside a character is not recognised at all. The two
// runs are then compared only when nothing was held at any split and no split
// fell inside a possible group.
#include <ctype.h>

#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

enum class end_status { done, illegal, truncated };

struct run {
    std::vector<char> out;
    size_t consumed = 0;
    end_status end = end_status::done;
    bool group_at_split = false;
};

// The one-call run by the rules, for flags without restoring and
// transliteration: each character is read, classified and replaced on its own.
run model(uint32_t flags, const uint8_t *data, size_t n) {
    run r;
    auto hex = [&](const char *prefix, const uint8_t *p) {
        static constexpr char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 2; ++i) {
            r.out.insert(r.out.end(), prefix, prefix + 4);
            r.out.push_back(digits[p[i] >> 4]);
            r.out.push_back(digits[p[i] & 15]);
        }
    };
    for (; r.consumed < n; r.consumed += 2) {
        const uint8_t *p = data + r.consumed;
        if (n - r.consumed < 2) {
            r.end = end_status::truncated;
            break;
        }
        const uint32_t u = be16(p);
        if (ucs2_illegal(u)) {
            if (flags & BEHAV_ILLEGAL_DISCARD) continue;
            if (flags & STRFLAG_SUBSTITUTE) r.out.push_back('?');
            else if (flags & BEHAV_ILLEGAL_HEX) hex("IL--", p);
            else {
                r.end = end_status::illegal;
                break;
            }
        } else if (u == 0xFEFF) {
            continue;
        } else if (const uint32_t code = euckr_code(u); code == 0 && u != 0) {
            if (flags & BEHAV_NON_ID_DISCARD) continue;
            if (flags & BEHAV_NON_ID_HEX) hex("NI--", p);
            else r.out.push_back('?');
        } else if (code < 0x80) {
            r.out.push_back(char(code));
        } else {
            r.out.push_back(char(code >> 8));
            r.out.push_back(char(code & 0xFF));
        }
    }
    return r;
}

// True when some run of characters ending with the one that holds byte `cut`
// (and starting at most five characters before it) is the beginning of a hex
// replacement group that the flags restore.
bool group_spans(uint32_t flags, const uint8_t *data, size_t n, size_t cut) {
    const size_t last = cut / 2 * 2;
    if (last + 2 > n) return false;
    for (size_t q = last >= 10 ? last - 10 : 0; q <= last; q += 2) {
        const uint32_t first = be16(data + q);
        const char *prefix = (flags & BEHAV_NON_ID_RESTORE) && first == 'N'    ? "NI--"
                             : (flags & BEHAV_ILLEGAL_RESTORE) && first == 'I' ? "IL--"
                                                                                : nullptr;
        if (prefix == nullptr) continue;
        bool spans = true;
        for (size_t i = 0; q + 2 * i <= last && spans; ++i) {
            const uint32_t c = be16(data + q + 2 * i);
            spans = i < 4 ? c == uint32_t(prefix[i])
                          : (c < 0x80 && isxdigit(static_cast<int>(c)) != 0);
        }
        if (spans) return true;
    }
    return false;
}

end_status status_of(const call_result &c) {
    if (c.result != ICV_CONV_FAILED) return end_status::done;
    return c.error == EILSEQ ? end_status::illegal : end_status::truncated;
}

// The whole input in one call, with room enough for any output.
run convert_whole(const module &m, uint32_t flags, const uint8_t *data, size_t n) {
    for (size_t room = 16 * n + 64;; room *= 4) {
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

// The same input fed in pieces, as a streaming caller does: input that a call
// leaves unconsumed (an incomplete character) is passed again with the next
// piece, and a call that stops for lack of room is repeated with new room.
run convert_split(const module &m, uint32_t flags, uint8_t options, split_rng &rng,
                  const uint8_t *data, size_t n) {
    const size_t max_piece = size_t(1) << ((options >> 3) & 7);
    static constexpr size_t max_rooms[] = {1, 4, 16, 64};
    const size_t max_room = max_rooms[options >> 6];
    const unsigned reset_mode = (options >> 1) & 3;

    iconv_state *st = m.open_attr(int(flags), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    run r;
    size_t fed = 0;  // input handed to the module so far
    bool need_more = true;  // the last call used what it was given
    bool stalled = false;   // the last call moved nothing for lack of room
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls < 4 * n + 64);
        if (need_more) {
            if (fed == n) break;
            fed = std::min(n, fed + rng.in(1, max_piece));
            if (fed != n && (flags & BEHAV_RESTORE_ANY) && group_spans(flags, data, n, fed))
                r.group_at_split = true;
        }
        if (calls != 0) {
            if (st->restore_len != 0) r.group_at_split = true;
            const unsigned reset = reset_mode == 3 ? rng.in(0, 2) : reset_mode;
            if (reset == 1) {
                FUZZ_CHECK(m.iconv(st, nullptr, nullptr, nullptr, nullptr) == 0);
            } else if (reset == 2) {
                FUZZ_CHECK(flush(m, st, 64, r.out) == 0);
            }
        }
        const size_t room = stalled ? 512 : rng.in(0, max_room);
        exact_buffer in(data + r.consumed, fed - r.consumed), out(room);
        const call_result c = checked_call(m, st, in.data(), in.n, out.data(), room);
        r.out.insert(r.out.end(), out.data(), out.data() + c.written);
        r.consumed += c.consumed;
        const bool moved = c.consumed != 0 || c.written != 0;
        r.end = end_status::done;
        need_more = true;
        stalled = false;
        if (c.result == ICV_CONV_FAILED && c.error == E2BIG) {
            FUZZ_CHECK(moved || room < 512);  // 512 bytes always make progress
            need_more = false;
            stalled = !moved;
        } else if (c.result == ICV_CONV_FAILED && c.error == EINVAL) {
            r.end = end_status::truncated;  // final only if no input is left to feed
        } else if (c.result == ICV_CONV_FAILED) {
            r.end = end_status::illegal;
            break;
        }
    }
    FUZZ_CHECK(flush(m, st, 64, r.out) == 0);
    m.close(st);
    return r;
}

}  // namespace

// Loads the modules before the first input, so that the fuzzer counts their
// coverage from the start.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fast_module();
    generic_module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    header_reader h{data, size};
    const uint32_t flags = h.word();
    const uint8_t options = h.byte();
    split_rng rng(uint32_t(h.byte()) | uint32_t(h.byte()) << 8 | uint32_t(h.byte()) << 16);
    const module &m = (options & 1) ? generic_module() : fast_module();

    const run whole = convert_whole(m, flags, h.p, h.n);
    if (!(flags & (BEHAV_RESTORE_ANY | BEHAV_NON_ID_TRANSLIT))) {
        const run want = model(flags, h.p, h.n);
        FUZZ_CHECK(whole.end == want.end);
        FUZZ_CHECK(whole.consumed == want.consumed);
        FUZZ_CHECK(whole.out == want.out);
    }
    const run split = convert_split(m, flags, options, rng, h.p, h.n);
    if (split.group_at_split) return 0;
    FUZZ_CHECK(split.end == whole.end);
    FUZZ_CHECK(split.consumed == whole.consumed);
    FUZZ_CHECK(split.out == whole.out);
    return 0;
}
