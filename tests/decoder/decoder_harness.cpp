/*
 * Runs a decoder module's conversion on test input and checks both the results and the calling
 * contract. Rows go through check_row, which converts the input in one call, compares the outcome
 * with the row and then, where room is ample, repeats the conversion in pieces. Both ways of
 * feeding pass through call, which checks pointers, counts and errno each time, and end with a
 * flush, so output held back in the state is part of what is compared. Every run opens a state of
 * its own and closes it, so nothing carries over between runs.
 */
#include "decoder_harness.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace decoder_test {

namespace {

// Room for the output of any input: an input byte becomes at most twelve
// UCS-2 characters (a hex replacement string).
size_t room_for(const Bytes &in) {
    // Twelve characters of two bytes make 24 bytes per input byte; the constant leaves room even
    // for empty input. Three bytes of input get 88.
    return 24 * in.size() + 16;
}
constexpr size_t kFlushRoom = 64;

// The allocation has exactly the requested size, so a memory checker can notice access past the
// end. Only a size of zero is rounded up to one.
std::unique_ptr<char[]> heap_copy(const Bytes &bytes, size_t size) {
    std::unique_ptr<char[]> p(new char[size == 0 ? 1 : size]);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), size), p.get());
    return p;
}

struct Call {
    Bytes out;
    size_t result = 0;
    int err = 0;
    size_t consumed = 0;
};

// One call with exactly sized buffers, checking that pointers and counts move
// together and that errno and the state's error agree with the result.
Call call(const Module &m, iconv_state *st, const Bytes &in, size_t room) {
    Call c;
    auto ib = heap_copy(in, in.size());
    auto ob = heap_copy({}, room);
    char *ip = ib.get(), *op = ob.get();
    size_t il = in.size(), ol = room;
    // A value the conversion is not expected to leave: a successful call must set errno to 0
    // itself to pass the check below.
    errno = EDOM;
    c.result = m.iconv(st, &ip, &il, &op, &ol);
    c.err = errno;
    EXPECT_EQ(size_t(ip - ib.get()), in.size() - il) << "input pointer and count moved apart";
    EXPECT_EQ(size_t(op - ob.get()), room - ol) << "output pointer and count moved apart";
    c.consumed = in.size() - il;
    c.out.assign(ob.get(), op);
    if (c.result == kFailed) {
        EXPECT_EQ(st->error, c.err) << "errno and the state's error differ";
    } else {
        EXPECT_EQ(c.err, 0) << "errno after a successful call";
    }
    return c;
}

Bytes flush(const Module &m, iconv_state *st) {
    auto ob = heap_copy({}, kFlushRoom);
    char *op = ob.get();
    size_t ol = kFlushRoom;
    EXPECT_EQ(m.iconv(st, nullptr, nullptr, &op, &ol), 0u) << "flushing reset";
    return Bytes(ob.get(), op);
}

// Returns null after recording the failure, so callers can stop with a default Outcome.
iconv_state *open(const Module &m, uint32_t flags) {
    iconv_state *st = m.open_attr(int(flags), nullptr);
    EXPECT_NE(st, ICV_OPEN_FAILED);
    return st == ICV_OPEN_FAILED ? nullptr : st;
}

}  // namespace

void DecoderTest::SetUp() {
    // A fatal failure in SetUp keeps the test body from running with an unusable module.
    module_ = &icvtest::load_module(GetParam());
    ASSERT_TRUE(module_->ok()) << module_->path << ": " << module_->error;
}

std::string build_label(const ::testing::TestParamInfo<const char *> &info) {
    return std::strcmp(info.param, ICV_DECODER_FAST) == 0 ? "fast" : "generic";
}

std::string describe(const Outcome &o) {
    std::ostringstream s;
    s << "output [" << hex_of(o.out) << "] errno " << o.err << " left " << o.left;
    return s.str();
}

// Bytes left are counted from the conversion call alone; the flush then adds output but takes no
// input. It also runs after a failed call, so characters completed before the error are not lost.
Outcome convert_once(const Module &m, uint32_t flags, const Bytes &in, size_t room) {
    Outcome o;
    iconv_state *st = open(m, flags);
    if (st == nullptr) return o;
    const Call c = call(m, st, in, room == kAmple ? room_for(in) : room);
    o.out = c.out;
    o.err = c.result == kFailed ? c.err : 0;
    o.left = in.size() - c.consumed;
    o.result = c.result;
    const Bytes f = flush(m, st);
    o.out.insert(o.out.end(), f.begin(), f.end());
    m.close(st);
    return o;
}

// Feeds the input up to split and then the rest; a split of 0 offers everything at once. Each call
// starts at the first byte not yet consumed and gets at most cap bytes of room, unless a character
// needs more.
Outcome convert_fed(const Module &m, uint32_t flags, const Bytes &in, size_t split, size_t cap) {
    Outcome o;
    iconv_state *st = open(m, flags);
    if (st == nullptr) return o;
    size_t pos = 0;
    size_t end = split == 0 ? in.size() : split;
    if (cap == kAmple) cap = room_for(in);
    size_t room = cap;
    for (int calls = 0;; ++calls) {
        if (calls > 100000) {
            ADD_FAILURE() << "the run does not end at offset " << pos;
            break;
        }
        const Call c = call(m, st, Bytes(in.begin() + pos, in.begin() + end), room);
        o.out.insert(o.out.end(), c.out.begin(), c.out.end());
        pos += c.consumed;
        o.result = c.result;
        const bool progress = c.consumed != 0 || !c.out.empty();
        if (c.result != kFailed) {
            if (end == in.size()) break;
            end = in.size();
        } else if (c.err == E2BIG) {
            // An E2BIG stop with room for the next character is a fault; one
            // without progress gets one byte more.
            if (!progress && room > room_for(in)) {
                ADD_FAILURE() << "E2BIG without progress at offset " << pos;
                break;
            }
            // With a cap of 1, a two-byte character fails without progress, the room grows to 2,
            // the character is written and the room drops back to 1. The continue keeps the grown
            // room from being reset below.
            room = progress ? cap : room + 1;
            continue;
        } else if (c.err == EINVAL && end < in.size()) {
            // The split fell inside a character. Its unread bytes are offered again, now together
            // with the rest.
            end = in.size();
        } else {
            o.err = c.err;
            break;
        }
        room = cap;
    }
    o.left = in.size() - pos;
    const Bytes f = flush(m, st);
    o.out.insert(o.out.end(), f.begin(), f.end());
    m.close(st);
    return o;
}

void check_split_invariance(const Module &m, uint32_t flags, const Bytes &in) {
    const Outcome whole = convert_once(m, flags, in);
    // The result of the last call is that call's own count, which differs
    // between ways of feeding; it is checked by the one-call rows.
    const auto same = [&whole](Outcome o) {
        // The copy is taken by value, so its result can be overwritten before the comparison.
        o.result = whole.result;
        return o == whole;
    };
    // Split at every byte, with ample room and with one byte of room, which
    // stops the call after the split before its first character.
    for (size_t at = 1; at < in.size(); ++at) {
        for (size_t cap : {kAmple, size_t{1}}) {
            const Outcome o = convert_fed(m, flags, in, at, cap);
            if (!same(o)) {
                ADD_FAILURE() << "split after byte " << at << ", room " << cap << ": "
                              << describe(o) << "; in one call " << describe(whole);
                return;
            }
        }
    }
    // Larger caps could not restrict the output any further. The first mismatch ends the check, so
    // one fault gives one message.
    for (size_t cap = 2; cap <= whole.out.size(); ++cap) {
        const Outcome o = convert_fed(m, flags, in, 0, cap);
        if (!same(o)) {
            ADD_FAILURE() << cap << " bytes of room per call: " << describe(o) << "; in one call "
                          << describe(whole);
            return;
        }
    }
}

void check_row(const Module &m, const Row &row) {
    const Bytes in = bytes(row.in);
    SCOPED_TRACE("input [" + hex_of(in) + "] flags " + std::to_string(row.flags));
    const Outcome o = convert_once(m, row.flags, in, row.room);
    EXPECT_EQ(hex_of(o.out), hex_of(ucs2(row.out))) << "output";
    EXPECT_EQ(o.result, row.result) << "result";
    EXPECT_EQ(o.err, row.err) << "errno";
    EXPECT_EQ(o.left, row.left) << "input bytes left";
    // Rows with limited room stop at a point that depends on that room, so feeding them in pieces
    // would not give the same outcome.
    if (row.room == kAmple && row.err != E2BIG) check_split_invariance(m, row.flags, in);
}

}  // namespace decoder_test
