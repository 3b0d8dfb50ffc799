/*
 * Drives a loaded conversion module through its C interface and turns every departure from the
 * expected behaviour into a test failure. One call with its protocol checks is the base; on it
 * stand the one-call run and the fed run, which both end in a flushing reset and give an Outcome
 * that can be compared. A case is first held against its written expectations in one call, and
 * that call's outcome then serves as the reference for the runs with small rooms and split input.
 * A descriptor carries state from call to call, so each run opens its own.
 */
#include "support/rows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

namespace icv_test {

namespace {

// Room for the output of any input: a UCS-2BE character becomes at most twelve
// bytes (a hex replacement string).
size_t room_for(const Bytes &in) {
    // The factor is applied to input bytes and not to characters, so two-byte input gets twice the
    // bound: one character gives 12 * 2 + 16 = 40 bytes. The slack also keeps the room above zero
    // for empty input.
    return 12 * in.size() + kSlack;
}

// Room of the flushing reset at the end of a run: five held characters at most.
constexpr size_t kFlushRoom = 64;

// Allocates exactly size bytes, whatever the length of bytes, and copies no more than fit. With
// empty bytes, as for output buffers, the contents stay uninitialised, so only the part the module
// reports as written may be read.
std::unique_ptr<char[]> heap_copy(const Bytes &bytes, size_t size) {
    std::unique_ptr<char[]> p(new char[size]);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), size), p.get());
    return p;
}

// Whether the UCS-2BE character hi lo is one that EUC-KR cannot represent:
// converted alone, it counts two non-identical bytes.
bool is_non_identical(const Module &m, uint8_t hi, uint8_t lo) {
    // The answer depends only on the module and the character, so it is kept for the life of the
    // program. The module is identified by its address, which therefore has to stay the same while
    // tests run.
    static std::map<std::pair<const Module *, uint16_t>, bool> known;
    const auto key = std::make_pair(&m, uint16_t(hi << 8 | lo));
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    Descriptor d(m, 0);
    const Call c = convert(m, d.get(), Bytes{hi, lo}, kSlack);
    // A character that fails to convert gives kFailed, which is not 2, and so is stored as false.
    return known[key] = c.result == 2;
}

}  // namespace

// Compares the text of the paths, not the pointers. The scalar path has its own test because it
// would otherwise fall through to "generic", as any unlisted path does.
std::string module_label(const ::testing::TestParamInfo<const char *> &info) {
    const bool fast = std::strcmp(info.param, ICV_MODULE_FAST) == 0 ||
                      std::strcmp(info.param, ICV_DECODER_FAST) == 0;
    if (std::strcmp(info.param, ICV_DECODER_SCALAR) == 0) return "scalar";
    return fast ? "fast" : "generic";
}

// A fatal assertion in SetUp keeps the test body from running, so a body that uses m() has a
// module that loaded.
void ModuleTest::SetUp() {
    module_ = &load_module(GetParam());
    ASSERT_TRUE(module_->ok()) << module_->path << ": " << module_->error;
}

// Bits without a name in the table show only in the hexadecimal number, and a word with no named
// bit gets no parentheses: 0 gives "0x0".
std::string flags_name(uint32_t flags) {
    static const std::pair<uint32_t, const char *> names[] = {
        {STRFLAG_SKIP_NUL, "SKIP_NUL"},
        {STRFLAG_SUBSTITUTE, "SUBSTITUTE"},
        {BEHAV_ILLEGAL_DISCARD, "ILLEGAL_DISCARD"},
        {BEHAV_ILLEGAL_HEX, "ILLEGAL_HEX"},
        {BEHAV_ILLEGAL_RESTORE, "ILLEGAL_RESTORE"},
        {BEHAV_NON_ID_DISCARD, "NON_ID_DISCARD"},
        {BEHAV_NON_ID_HEX, "NON_ID_HEX"},
        {BEHAV_NON_ID_RESTORE, "NON_ID_RESTORE"},
        {BEHAV_NON_ID_TRANSLIT, "NON_ID_TRANSLIT"},
    };
    std::ostringstream s;
    s << "0x" << std::hex << flags;
    // The separator also records whether a name was written: it turns into "|" after the first
    // one, which is how the end knows that a parenthesis is open.
    const char *sep = " (";
    for (const auto &[bit, name] : names) {
        if (flags & bit) {
            s << sep << name;
            sep = "|";
        }
    }
    if (std::strcmp(sep, "|") == 0) s << ")";
    return s.str();
}

// A failed open is reported here and both failure values become null, so the destructor and the
// callers have one value to test.
Descriptor::Descriptor(const Module &m, uint32_t flags)
    : m_(m), st_(m.open_attr(int(flags), nullptr)) {
    if (st_ == ICV_OPEN_FAILED || st_ == nullptr) {
        ADD_FAILURE() << "_icv_open_attr(" << flags_name(flags) << ") failed, errno " << errno;
        st_ = nullptr;
    }
}

Descriptor::Descriptor(const Module &m, const char *config, uint32_t flags)
    : m_(m), st_(m.open(config, nullptr)) {
    if (st_ == ICV_OPEN_FAILED || st_ == nullptr) {
        ADD_FAILURE() << "_icv_open(" << (config != nullptr ? config : "NULL") << ") failed, errno "
                      << errno;
        st_ = nullptr;
        // Without a descriptor there is nothing to set flags on, so set_flags must not be reached.
        return;
    }
    if (flags != 0) set_flags(flags);
}

// Returns void because the fatal assertion needs that; it could not stand in the constructor
// itself. The module receives the address of a signed 32-bit copy, with the bit pattern of the
// flags kept.
void Descriptor::set_flags(uint32_t flags) {
    int32_t value = int32_t(flags);
    ASSERT_EQ(m_.iconvctl(st_, int(CTL_SET_FLAGS), &value), 0) << flags_name(flags);
}

Descriptor::~Descriptor() {
    if (st_ != nullptr) m_.close(st_);
}

// On a null descriptor it records a failure and returns a default Call, whose result is 0, so
// callers cannot tell from the result alone that nothing ran.
Call convert(const Module &m, iconv_state *st, const Bytes &in, size_t room) {
    Call c;
    if (st == nullptr) {
        ADD_FAILURE() << "no descriptor";
        return c;
    }
    auto ib = heap_copy(in, in.size());
    auto ob = heap_copy({}, room);
    char *ip = ib.get();
    char *op = ob.get();
    size_t il = in.size();
    size_t ol = room;
    // A successful conversion has to set errno to 0. Starting from a nonzero value makes a module
    // that leaves errno alone fail the check below.
    errno = kErrnoBefore;
    c.result = m.iconv(st, &ip, &il, &op, &ol);
    c.err = errno;
    c.in_left = il;
    c.out_left = ol;
    const ptrdiff_t moved_in = ip - ib.get();
    const ptrdiff_t moved_out = op - ob.get();
    EXPECT_LE(il, in.size()) << "input count grew";
    EXPECT_LE(ol, room) << "output count grew";
    EXPECT_EQ(size_t(moved_in), in.size() - il) << "the input pointer and count moved apart";
    EXPECT_EQ(size_t(moved_out), room - ol) << "the output pointer and count moved apart";
    // The pointers come from the module under test, so they are used only when they lie inside
    // their buffers. Otherwise consumed stays 0 and out stays empty, and the expectations above
    // have already failed.
    if (moved_in >= 0 && size_t(moved_in) <= in.size()) c.consumed = size_t(moved_in);
    if (moved_out >= 0 && size_t(moved_out) <= room) c.out.assign(ob.get(), ob.get() + moved_out);
    if (c.result == kFailed) {
        EXPECT_NE(c.err, 0) << "failed call without errno";
        EXPECT_EQ(st->error, c.err) << "the state's error and errno differ after a failed call";
    } else {
        EXPECT_EQ(c.err, 0) << "errno after a successful call";
        EXPECT_EQ(st->error, 0) << "the state's error after a successful call";
        // This ties the two counts together on success. After a failure the result is only the
        // failure value, so the runs below take the count from the state instead.
        EXPECT_EQ(c.result, st->non_id_count) << "result and non_id_count differ";
    }
    return c;
}

// Unlike a conversion, a successful reset must leave errno as it was, so the check is for the
// value set before the call and not for 0.
Call reset(const Module &m, iconv_state *st, size_t room, ResetForm form) {
    Call c;
    auto ob = heap_copy({}, room);
    char *op = ob.get();
    size_t ol = room;
    char *null_input = nullptr;
    size_t il = 0;
    errno = kErrnoBefore;
    // Both forms mean a reset; they differ in whether the input pointer itself is null or points
    // to a null pointer.
    c.result = form == ResetForm::kNullInbuf ? m.iconv(st, nullptr, nullptr, &op, &ol)
                                             : m.iconv(st, &null_input, &il, &op, &ol);
    c.err = errno;
    c.out_left = ol;
    const ptrdiff_t moved_out = op - ob.get();
    EXPECT_LE(ol, room) << "output count grew";
    EXPECT_EQ(size_t(moved_out), room - ol) << "the output pointer and count moved apart";
    if (moved_out >= 0 && size_t(moved_out) <= room) c.out.assign(ob.get(), ob.get() + moved_out);
    if (c.result == 0) {
        EXPECT_EQ(c.err, kErrnoBefore) << "a successful reset changed errno";
        if (st != nullptr) {
            EXPECT_EQ(st->error, 0) << "the state's error after a successful reset";
        }
    } else {
        EXPECT_EQ(c.result, kFailed) << "a reset returns 0 or -1";
        EXPECT_NE(c.err, kErrnoBefore) << "a failed reset sets errno";
    }
    return c;
}

Call reset_without_buffer(const Module &m, iconv_state *st) {
    Call c;
    errno = kErrnoBefore;
    c.result = m.iconv(st, nullptr, nullptr, nullptr, nullptr);
    c.err = errno;
    if (c.result == 0) {
        EXPECT_EQ(c.err, kErrnoBefore) << "a successful reset changed errno";
    } else {
        EXPECT_EQ(c.result, kFailed) << "a reset returns 0 or -1";
        EXPECT_NE(c.err, kErrnoBefore) << "a failed reset sets errno";
    }
    return c;
}

// Swaps the two notations with the direction: UCS-2BE input is read by ucs2() and its output by
// bytes(), and the other way round for a decoder. The config keeps its null default, so rows open
// their descriptor by flags.
Case resolve(const Module &m, const Row &row) {
    const bool from_ucs2 = m.from_ucs2();
    return Case{from_ucs2 ? ucs2(row.in) : bytes(row.in),
                row.flags,
                row.room,
                from_ucs2 ? bytes(row.out) : ucs2(row.out),
                row.result,
                row.err,
                row.left};
}

std::string describe(const Case &c) {
    std::ostringstream s;
    if (c.config != nullptr) s << c.config << ": ";
    s << "input [" << hex_of(c.in) << "] flags " << flags_name(c.flags) << " room ";
    if (c.room == kAmple)
        s << "ample";
    else
        s << c.room;
    return s.str();
}

namespace {

// The outcome of a run that is the one call c on d, ended by a flushing reset.
Outcome one_call_outcome(const Module &m, const Descriptor &d, const Call &c) {
    // The count and the error are taken before the reset, so they describe call c alone; the reset
    // adds only its output bytes.
    Outcome o;
    o.out = c.out;
    o.err = c.result == kFailed ? c.err : 0;
    o.left = c.in_left;
    o.non_id = c.result == kFailed ? d->non_id_count : c.result;
    const Call f = reset(m, d.get(), kFlushRoom);
    EXPECT_EQ(f.result, 0u) << "flushing reset";
    o.out.insert(o.out.end(), f.out.begin(), f.out.end());
    return o;
}

}  // namespace

// When the open fails, the constructor has already failed the test, and the empty Outcome only
// lets the caller go on.
Outcome run_whole(const Module &m, uint32_t flags, const Bytes &in) {
    Descriptor d(m, flags);
    if (d.get() == nullptr) return Outcome{};
    return one_call_outcome(m, d, convert(m, d.get(), in, room_for(in)));
}

// Plays a caller that hands over chunks and limited room, and adds up the outputs and counts of
// all calls. The last end must equal the input size, since reaching it is what ends a successful
// run.
Outcome run_fed(const Module &m, uint32_t flags, const Bytes &in, const Feed &feed) {
    Outcome o;
    Descriptor d(m, flags);
    if (d.get() == nullptr || feed.ends.empty() || feed.ends.back() != in.size()) {
        ADD_FAILURE() << "bad feed";
        return o;
    }
    // With a restore bit the module may hold characters it has consumed, so the output at a stop
    // can lag behind the input and cannot be compared with a prefix conversion.
    const bool restoring = (flags & BEHAV_RESTORE_ANY) != 0;

    // One-call conversions of input prefixes, for the checks at E2BIG stops.
    std::map<size_t, std::optional<Bytes>> prefixes;
    // Each prefix is converted on a fresh descriptor without a flush and remembered, with no value
    // when it fails. The returned references stay valid while more prefixes are added, because
    // inserting into a std::map does not move its elements; the stop check below holds one across
    // a second lookup.
    auto prefix = [&](size_t n) -> const std::optional<Bytes> & {
        auto it = prefixes.find(n);
        if (it != prefixes.end()) return it->second;
        Descriptor ref(m, flags);
        const Bytes part(in.begin(), in.begin() + n);
        const Call c = convert(m, ref.get(), part, room_for(part));
        std::optional<Bytes> out;
        if (c.result != kFailed) out = c.out;
        return prefixes[n] = out;
    };

    // pos counts consumed bytes from the start of the whole input, chunk is the index of the
    // current end, and room is what the next call gets.
    size_t pos = 0;
    size_t chunk = 0;
    size_t room = feed.cap;
    for (int calls = 0;; ++calls) {
        if (calls > 20000) {
            ADD_FAILURE() << "the run does not end; " << pos << " input bytes consumed";
            break;
        }
        const size_t end = feed.ends[chunk];
        // The piece starts at the first unconsumed byte, not at the chunk's start, so a cut
        // character is presented again in full. With four bytes split at 3, a call that consumes 2
        // and stops with EINVAL is followed by a piece of bytes 2 and 3.
        const Bytes piece(in.begin() + pos, in.begin() + end);
        // kAmple is the largest size_t and cannot be allocated, so it is replaced by a real bound.
        const size_t r = room == kAmple ? room_for(in) : room;
        const Call c = convert(m, d.get(), piece, r);
        o.out.insert(o.out.end(), c.out.begin(), c.out.end());
        pos += c.consumed;
        if (m.from_ucs2() && pos % 2 != 0) {
            ADD_FAILURE() << "the input pointer stopped inside a character, at offset " << pos;
            break;
        }
        if (c.result != kFailed) {
            o.non_id += c.result;
            EXPECT_EQ(pos, end) << "a successful call left input";
            if (end == in.size()) break;
            ++chunk;
            room = feed.cap;
            continue;
        }
        if (c.err == E2BIG) {
            // The call counted every non-identical character it committed, and
            // also the one it stopped at when that one was read and its output
            // did not fit (room left, nothing held); the next call counts that
            // one again.
            size_t counted = d->non_id_count;
            // The limit is end and not the input size, because the call saw nothing beyond its own
            // piece.
            const bool stopped_on_read = c.out_left > 0 && d->restore_len == 0 && pos + 2 <= end;
            // Example: two such characters, of which only the first fits. The call reports 4, of
            // which 2 are added; the next call reports 2 for the second character, and the sum is
            // 4, as in one call.
            if (m.from_ucs2() && stopped_on_read && is_non_identical(m, in[pos], in[pos + 1]) &&
                counted >= 2)
                counted -= 2;
            o.non_id += counted;
            if (feed.check_stops && !restoring && m.from_ucs2()) {
                const auto &before = prefix(pos);
                const size_t so_far = o.out.size();
                std::string wrong;
                if (!before) {
                    wrong =
                        "E2BIG after " + std::to_string(pos) + " input bytes that do not convert";
                } else if (*before != o.out) {
                    wrong = "at an E2BIG stop after " + std::to_string(pos) +
                            " input bytes the output is [" + hex_of(o.out) +
                            "], not their conversion [" + hex_of(*before) + "]";
                } else if (c.out_left > 0) {
                    // The growth from one prefix to the next is the size of the next character's
                    // output. With 4 bytes so far and 6 after it, the character needs 2: a stop
                    // with 1 byte left is right, one with 2 left is reported.
                    const auto &after =
                        pos + 2 <= in.size() ? prefix(pos + 2) : std::optional<Bytes>{};
                    if (!after)
                        wrong = "E2BIG with room left at offset " + std::to_string(pos) +
                                ", where no character that converts begins";
                    else if (after->size() - so_far <= c.out_left)
                        wrong = "E2BIG at offset " + std::to_string(pos) +
                                " although the next character's " +
                                std::to_string(after->size() - so_far) + " output bytes fit the " +
                                std::to_string(c.out_left) + " bytes of room left";
                }
                if (!wrong.empty()) {
                    ADD_FAILURE() << wrong;
                    break;
                }
            }
            const bool progress = c.consumed != 0 || !c.out.empty();
            // Lack of progress is normal while the room is too small for the next character. It is
            // a failure once the room exceeds the bound for the whole input, or reaches
            // progress_room when that is set.
            if (!progress &&
                (r > room_for(in) || (feed.progress_room != 0 && r >= feed.progress_room))) {
                ADD_FAILURE() << "E2BIG without progress at offset " << pos << " with " << r
                              << " bytes of room";
                break;
            }
            // The room grows by one byte until the call gets on, then drops back to the cap. With
            // a cap of 0, a two-byte character is tried with 0, 1 and 2 bytes.
            room = progress ? feed.cap : r + 1;
            continue;
        }
        o.non_id += d->non_id_count;
        // EINVAL before the last end means that the split cut a character. At the last end no more
        // input will come, so it is the outcome of the run.
        if (c.err == EINVAL && end < in.size()) {
            ++chunk;  // the caller supplies the rest of the character and goes on
            room = feed.cap;
            continue;
        }
        o.err = c.err;
        break;
    }
    o.left = in.size() - pos;
    const Call f = reset(m, d.get(), kFlushRoom);
    EXPECT_EQ(f.result, 0u) << "flushing reset";
    o.out.insert(o.out.end(), f.out.begin(), f.out.end());
    return o;
}

::testing::AssertionResult same_outcome(const Outcome &expected, const Outcome &actual) {
    // The expected outcome comes first; swapping the arguments leaves the verdict but reverses the
    // message.
    if (expected.out == actual.out && expected.err == actual.err && expected.left == actual.left &&
        expected.non_id == actual.non_id)
        return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    if (expected.out != actual.out)
        r << "output [" << hex_of(actual.out) << "], expected [" << hex_of(expected.out) << "]; ";
    if (expected.err != actual.err)
        r << "errno " << actual.err << ", expected " << expected.err << "; ";
    if (expected.left != actual.left)
        r << "bytes left " << actual.left << ", expected " << expected.left << "; ";
    if (expected.non_id != actual.non_id)
        r << "non-identical bytes " << actual.non_id << ", expected " << expected.non_id << "; ";
    return r;
}

// Puts a backslash before each character that is special in an ERE, so "a[i]" becomes "a\[i\]".
std::string literal(std::string_view text) {
    std::string re;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
        re += c;
    }
    return re;
}

std::string check_report(std::string_view function, std::string_view condition,
                         std::string_view file) {
    // The single dots around the condition stand for the opening and closing quote marks of the
    // report. A given file is only a prefix: the class after it takes the rest of the name up to
    // the colon.
    return (file.empty() ? std::string("[^ :]+") : literal(file) + "[^ :]*") +
           ":[0-9]+: " + literal(function) + ": Assertion ." + literal(condition) + ". failed";
}

std::string check_report_mentioning(std::string_view function, std::string_view part) {
    return "[^ :]+:[0-9]+: " + literal(function) + ": Assertion .*" + literal(part) + ".* failed";
}

namespace {

// Every output room per call from 0 up, then every split with ample room and
// with one byte of room (which stops the call after the split before its first
// character), against the outcome of the one call.
void check_feeds(const Module &m, uint32_t flags, const Bytes &in, const Outcome &whole) {
    // The upper limit is included, so an output of 4 bytes gives five runs, with caps 0 to 4. The
    // first cap that differs ends this loop only, and the splits are still tried.
    for (size_t cap = 0; cap <= whole.out.size(); ++cap) {
        const Outcome o = run_fed(m, flags, in, Feed{{in.size()}, cap, true});
        if (!same_outcome(whole, o)) {
            ADD_FAILURE() << "with " << cap
                          << " bytes of output room per call: " << same_outcome(whole, o).message();
            break;
        }
    }
    // Splits lie strictly inside the input: four bytes give splits at 1, 2 and 3, each with two
    // rooms, and an input of one byte gives none.
    for (size_t at = 1; at < in.size(); ++at) {
        for (size_t cap : {kAmple, size_t{1}}) {
            const Outcome o = run_fed(m, flags, in, Feed{{at, in.size()}, cap, true});
            if (!same_outcome(whole, o)) {
                ADD_FAILURE() << "with the input split after byte " << at << " and "
                              << (cap == kAmple ? "ample" : "one byte of")
                              << " output room: " << same_outcome(whole, o).message();
                return;
            }
        }
    }
}

}  // namespace

void check_case(const Module &m, const Case &c, Coverage coverage) {
    SCOPED_TRACE(describe(c));
    const bool restoring = (c.flags & BEHAV_RESTORE_ANY) != 0;
    Outcome whole;
    {
        // A Descriptor cannot be copied, so the optional lets either constructor build it in
        // place. The block closes it before the feeding runs open their own.
        std::optional<Descriptor> opened;
        if (c.config != nullptr)
            opened.emplace(m, c.config, c.flags);
        else
            opened.emplace(m, c.flags);
        const Descriptor &d = *opened;
        if (d.get() == nullptr) return;
        const size_t room = c.room == kAmple ? c.out.size() + kSlack : c.room;
        const Call r = convert(m, d.get(), c.in, room);
        whole = one_call_outcome(m, d, r);
        // A conversion that composes holds a run cut by the end of the input
        // until the reset; its rows give the output of both.
        const Bytes &written = m.from_ucs2() ? r.out : whole.out;
        EXPECT_EQ(hex_of(written), hex_of(c.out)) << "output";
        EXPECT_EQ(r.result, c.result) << "result";
        EXPECT_EQ(r.err, c.err) << "errno";
        EXPECT_EQ(r.in_left, c.left) << "input bytes left";
        // errno is compared only for an expected failure, since convert() already demands 0 after
        // success. When the single call is wrong, the feeding runs are left out, as they would
        // measure against a wrong reference.
        const bool as_expected = written == c.out && r.result == c.result && r.in_left == c.left &&
                                 (c.result != kFailed || r.err == c.err);
        if (!restoring && m.from_ucs2()) {
            const Bytes flushed(whole.out.begin() + std::ptrdiff_t(r.out.size()), whole.out.end());
            EXPECT_EQ(hex_of(flushed), "") << "a flush without restoring wrote bytes";
        }
        if (!as_expected) return;
    }
    // A row that expects E2BIG describes one call with a fixed room. The feeding runs enlarge the
    // room and go on past that stop, so they could not reproduce its outcome.
    if (coverage == Coverage::kWhole || c.err == E2BIG) return;
    check_feeds(m, c.flags, c.in, whole);
}

// The reference is the module's own one-call outcome, so no expected bytes are needed; this shows
// that feeding makes no difference, not that the conversion itself is right.
void check_split_invariance(const Module &m, uint32_t flags, const Bytes &in) {
    SCOPED_TRACE("input [" + hex_of(in) + "] flags " + flags_name(flags));
    check_feeds(m, flags, in, run_whole(m, flags, in));
}

}  // namespace icv_test
