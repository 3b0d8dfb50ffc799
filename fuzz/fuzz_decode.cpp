// Fuzz target of the decoding module (EUC-KR to UCS-2BE). The input is a
// header (four bytes of flags, four of a split seed) and EUC-KR bytes. Both
// builds (specialised loop and generic) convert the bytes in one call, the
// generic one the first GENERIC_WINDOW of them; then
// the specialised build converts them in pieces, split and given output room
// by the seed, as a streaming caller would (supplying the rest after EINVAL,
// emptying its buffer after E2BIG). Every call keeps the call protocol; the
// two builds agree; without the restore bits the pieces give what the one call
// gave, and the output is whole UCS-2 characters.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "encodings/hangul_makeup.h"
#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

// The policy and restore bits, and one bit the module stores but ignores.
constexpr uint32_t FLAG_MASK = STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_ILLEGAL_HEX |
                               BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_RESTORE | 0x10000;

// The generic build finds a make-up form by scanning its composition table,
// 11,172 entries (357 KB) for every character it reads: over a whole input of
// a few kilobytes that took tens of milliseconds. It is compared with the
// specialised build on the first GENERIC_WINDOW bytes, room for four make-up
// forms and what may cut them, which the fuzzer shapes as freely as the rest.
// The specialised build, whose kernels work in blocks of up to 64 bytes,
// converts the whole input, in one call and in pieces.
constexpr size_t GENERIC_WINDOW = 32;

struct outcome {
    std::vector<char> out;
    int error = 0;  // errno of the call that ended the run, 0 for success
    size_t left = 0;
};

// One call: pointers and counts move together and stay in their buffers, a
// failure names a reason that matches where the input stands.
call_result one_call(const module &m, iconv_state *st, char *in, size_t n, char *out, size_t room) {
    char *ip = in, *op = out;
    size_t il = n, ol = room;
    errno = ERRNO_SENTINEL;
    const size_t r = m.iconv(st, &ip, &il, &op, &ol);
    const int e = errno;
    FUZZ_CHECK(ip >= in && size_t(ip - in) == n - il);
    FUZZ_CHECK(op >= out && size_t(op - out) == room - ol);
    FUZZ_CHECK(st->comp_buf_len <= 4 && st->restore_len < icv::HEX_GROUP_LEN);
    const auto *at = reinterpret_cast<const unsigned char *>(ip);
    if (r != ICV_CONV_FAILED) {
        FUZZ_CHECK(e == 0 && st->error == 0 && il == 0 && r == 0);
    } else {
        FUZZ_CHECK(st->error == e);
        if (e == EINVAL)
            FUZZ_CHECK(il >= 1 && at[0] >= 0x80);
        else if (e == EILSEQ)
            // A last byte is illegal only when it begins no character.
            FUZZ_CHECK(at[0] >= 0x80 && (il >= 2 || at[0] == 0x80 || at[0] == 0xFF));
        else
            FUZZ_CHECK(e == E2BIG && il != 0);
    }
    return {r, e, n - il, room - ol};
}

outcome whole(const module &m, uint32_t flags, const uint8_t *data, size_t size) {
    outcome o;
    iconv_state *st = m.open_attr(int(flags), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    exact_buffer in(data, size), out(24 * size + 16);
    const call_result c = one_call(m, st, in.data(), size, out.data(), out.n);
    o.out.assign(out.data(), out.data() + c.written);
    o.error = c.result == ICV_CONV_FAILED ? c.error : 0;
    FUZZ_CHECK(o.error != E2BIG);
    o.left = size - c.consumed;
    FUZZ_CHECK(flush(m, st, 64, o.out) == 0);
    m.close(st);
    return o;
}

outcome pieces(const module &m, uint32_t flags, const uint8_t *data, size_t size, uint32_t seed) {
    outcome o;
    split_rng rng(seed);
    iconv_state *st = m.open_attr(int(flags), nullptr);
    FUZZ_CHECK(st != ICV_OPEN_FAILED);
    size_t pos = 0, end = size == 0 ? 0 : rng.in(1, size);
    for (int calls = 0; size != 0; ++calls) {
        FUZZ_CHECK(calls < 100000);
        size_t room = rng.in(0, 8) == 0 ? rng.in(1, 64) : 24 * (end - pos) + 16;
        exact_buffer in(data + pos, end - pos), out(room);
        call_result c = one_call(m, st, in.data(), end - pos, out.data(), room);
        // A call that made no progress for lack of room gets more.
        while (c.result == ICV_CONV_FAILED && c.error == E2BIG && c.consumed == 0 &&
               c.written == 0) {
            FUZZ_CHECK(room < 24 * size + 64);
            room += 1;
            exact_buffer bigger(room);
            c = one_call(m, st, in.data(), end - pos, bigger.data(), room);
            o.out.insert(o.out.end(), bigger.data(), bigger.data() + c.written);
            c.written = 0;
        }
        o.out.insert(o.out.end(), out.data(), out.data() + c.written);
        pos += c.consumed;
        if (c.result != ICV_CONV_FAILED || (c.error == EINVAL && end < size)) {
            if (end == size) break;
            end = rng.in(end + 1, size);
        } else if (c.error != E2BIG) {
            o.error = c.error;
            break;
        }
    }
    o.left = size - pos;
    FUZZ_CHECK(flush(m, st, 64, o.out) == 0);
    m.close(st);
    return o;
}

bool same(const outcome &a, const outcome &b) {
    return a.out == b.out && a.error == b.error && a.left == b.left;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    header_reader h{data, size};
    const uint32_t flags = h.word() & FLAG_MASK;
    const uint32_t seed = h.word();
    const uint8_t *text = h.p;
    const size_t n = h.n;

    const outcome fast = whole(fast_decoder(), flags, text, n);
    const size_t g = n < GENERIC_WINDOW ? n : GENERIC_WINDOW;
    const outcome generic = whole(generic_decoder(), flags, text, g);
    FUZZ_CHECK(same(g == n ? fast : whole(fast_decoder(), flags, text, g), generic));
    if (!(flags & BEHAV_RESTORE_ANY)) {
        FUZZ_CHECK(fast.out.size() % 2 == 0);
        FUZZ_CHECK(same(pieces(fast_decoder(), flags, text, n, seed), fast));
    }
    return 0;
}
