// The shipped module's specialised loop against the generic loop: the same
// calls on the same input with the same flags, through the module built with
// the shipped binding and through one whose binding registers no
// specialisation. Every call must give the same result, errno, pointer
// positions, output bytes and held state.
//
// Input: flag word (4 bytes, little-endian), options (1 byte), split seed
// (3 bytes), then the UCS-2BE input.
//   options bit 0: string mode, as a one-shot string conversion runs
//   options bit 1: control requests between calls change the flags
//   options bits 2-3: at split points, 0 no reset, 1 a reset without an
//                     output buffer, 2 a reset with one, 3 either at random
//   options bits 4-6: largest input piece, 2^k bytes (k = 0..7 gives 1..128)
//   options bit 7: also convert the input with _icv_iconvstr
#include "fuzz_support.h"

namespace {

using namespace icv_fuzz;

struct side {
    const module &m;
    iconv_state *st;
    std::vector<char> out;
};

// What a caller can see of a state between calls, and what the engine keeps
// in it for the next call.
void check_same_state(const iconv_state *a, const iconv_state *b) {
    FUZZ_CHECK(a->error == b->error);
    FUZZ_CHECK(a->flags == b->flags);
    FUZZ_CHECK(a->non_id_count == b->non_id_count);
    FUZZ_CHECK(a->restore_len == b->restore_len);
    FUZZ_CHECK(memcmp(a->restore_buf, b->restore_buf, a->restore_len * sizeof(uint32_t)) == 0);
    FUZZ_CHECK(a->comp_buf_len == b->comp_buf_len);
    FUZZ_CHECK(a->held_len == b->held_len);
}

void check_same_call(const call_result &a, const call_result &b) {
    FUZZ_CHECK(a.result == b.result);
    FUZZ_CHECK(a.error == b.error);
    FUZZ_CHECK(a.consumed == b.consumed);
    FUZZ_CHECK(a.written == b.written);
}

// A flag word made mostly of the behaviour bits, now and then with a bit that
// means nothing.
uint32_t draw_flags(split_rng &rng) {
    return (rng.next() & 0x7F03u) | (rng.next() & 0x00010000u) | (rng.next() & 0x8000u);
}

// One control request, the same on both sides.
void control(side &a, side &b, split_rng &rng) {
    static constexpr int requests[] = {CTL_GET_FLAGS,
                                       CTL_GET_DISCARD,
                                       CTL_GET_TRANSLIT,
                                       CTL_SET_FLAGS,
                                       CTL_SET_DISCARD,
                                       CTL_SET_TRANSLIT,
                                       CTL_GET_STATUS,
                                       0,
                                       8,
                                       -1};
    const int request = requests[rng.in(0, std::size(requests) - 1)];
    const int32_t value =
        request == CTL_SET_FLAGS ? int32_t(draw_flags(rng)) : int32_t(rng.in(0, 2)) - 1;
    int32_t arg_a = value, arg_b = value;
    errno = ERRNO_SENTINEL;
    const int ra = a.m.iconvctl(a.st, request, &arg_a);
    const int ea = errno;
    errno = ERRNO_SENTINEL;
    const int rb = b.m.iconvctl(b.st, request, &arg_b);
    const int eb = errno;
    FUZZ_CHECK(ra == rb && ea == eb && arg_a == arg_b);
    if (request < 1 || request > 7)
        FUZZ_CHECK(ra == -1 && ea == ENOTSUP);
    else
        FUZZ_CHECK(ra == 0);
}

void reset(side &s, unsigned kind) {
    if (kind == 1) {
        FUZZ_CHECK(s.m.iconv(s.st, nullptr, nullptr, nullptr, nullptr) == 0);
    } else if (kind == 2) {
        FUZZ_CHECK(flush(s.m, s.st, 64, s.out) == 0);
    }
}

void streaming(uint32_t flags, uint8_t options, split_rng &rng, const uint8_t *data, size_t n) {
    side a{fast_module(), fast_module().open_attr(int(flags), nullptr), {}};
    side b{generic_module(), generic_module().open_attr(int(flags), nullptr), {}};
    FUZZ_CHECK(a.st != ICV_OPEN_FAILED && b.st != ICV_OPEN_FAILED);
    if (options & 1) a.st->via_iconvstr = b.st->via_iconvstr = 1;
    const unsigned reset_mode = (options >> 2) & 3;
    const size_t max_piece = size_t(1) << ((options >> 4) & 7);

    size_t consumed = 0, fed = 0;
    bool need_more = true, stalled = false;
    for (size_t calls = 0; calls < 4 * n + 64; ++calls) {
        if (need_more) {
            if (fed == n) break;
            fed = std::min(n, fed + rng.in(1, max_piece));
        }
        if (calls != 0) {
            if (options & 2)
                for (size_t k = rng.in(0, 2); k != 0; --k) control(a, b, rng);
            const unsigned kind = reset_mode == 3 ? rng.in(0, 2) : reset_mode;
            reset(a, kind);
            reset(b, kind);
            check_same_state(a.st, b.st);
        }
        const size_t room = stalled ? 512 : rng.in(0, 24);
        exact_buffer in_a(data + consumed, fed - consumed), out_a(room);
        exact_buffer in_b(data + consumed, fed - consumed), out_b(room);
        const call_result ca = checked_call(a.m, a.st, in_a.data(), in_a.n, out_a.data(), room);
        const call_result cb = checked_call(b.m, b.st, in_b.data(), in_b.n, out_b.data(), room);
        check_same_call(ca, cb);
        FUZZ_CHECK(memcmp(out_a.data(), out_b.data(), ca.written) == 0);
        check_same_state(a.st, b.st);
        consumed += ca.consumed;
        a.out.insert(a.out.end(), out_a.data(), out_a.data() + ca.written);
        b.out.insert(b.out.end(), out_b.data(), out_b.data() + cb.written);

        need_more = true;
        stalled = false;
        if (ca.result == ICV_CONV_FAILED && ca.error == E2BIG) {
            need_more = false;
            stalled = ca.consumed == 0 && ca.written == 0;
        } else if (ca.result == ICV_CONV_FAILED && ca.error == EILSEQ) {
            break;
        } else if (ca.result != ICV_CONV_FAILED && ca.consumed < in_a.n) {
            break;  // string mode stopped at a NUL
        }
    }
    const size_t fa = flush(a.m, a.st, 64, a.out);
    const size_t fb = flush(b.m, b.st, 64, b.out);
    FUZZ_CHECK(fa == fb);
    FUZZ_CHECK(a.out == b.out);
    check_same_state(a.st, b.st);
    a.m.close(a.st);
    b.m.close(b.st);
}

void one_shot(uint32_t flags, split_rng &rng, const uint8_t *data, size_t n) {
    const size_t room = rng.in(0, n + 4);
    exact_buffer in_a(data, n), out_a(room), in_b(data, n), out_b(room);
    size_t il_a = n, ol_a = room, il_b = n, ol_b = room;
    errno = ERRNO_SENTINEL;
    const size_t ra = fast_module().iconvstr(in_a.data(), &il_a, out_a.data(), &ol_a, int(flags));
    const int ea = errno;
    errno = ERRNO_SENTINEL;
    const size_t rb =
        generic_module().iconvstr(in_b.data(), &il_b, out_b.data(), &ol_b, int(flags));
    const int eb = errno;
    FUZZ_CHECK(ra == rb && ea == eb && il_a == il_b && ol_a == ol_b);
    FUZZ_CHECK(ol_a <= room && memcmp(out_a.data(), out_b.data(), room - ol_a) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    header_reader h{data, size};
    const uint32_t flags = h.word();
    const uint8_t options = h.byte();
    split_rng rng(uint32_t(h.byte()) | uint32_t(h.byte()) << 8 | uint32_t(h.byte()) << 16);
    streaming(flags, options, rng, h.p, h.n);
    if (options & 0x80) one_shot(flags, rng, h.p, h.n);
    return 0;
}
