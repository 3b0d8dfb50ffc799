// The row runner: a module loaded by path (support/module.h) driven only
// through its exported C interface, the way a host framework drives it, call
// by call with the call protocol checked, and whole cases run as rows.
//
// A case is written once, as a row: input bytes, flags, output room, expected
// output bytes, result, errno and input bytes left. check_row() runs the row in
// one call, then with every output room per call from 0 up (a caller that gets
// E2BIG empties its buffer and goes on), and with the input split in two at
// every offset, with ample room and with one byte of it (a streaming caller
// that gets EINVAL at a split supplies the rest and goes on). On every call it
// checks the call protocol: pointers and counts move together, and errno and
// the state's error agree with the result; with UCS-2BE input also that the
// input stops on a character boundary and that an E2BIG stop holds no partial
// character. Both directions run the same way: the module file's name tells
// which side is UCS-2BE.
//
// Buffers are allocated on the heap at their exact size, so that AddressSanitizer
// reports any access past them.
#ifndef ICV_TESTS_SUPPORT_ROWS_H
#define ICV_TESTS_SUPPORT_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "support/bytes.h"
#include "support/module.h"
#include "support/test_modules.h"

namespace icv_test {

// The two builds of each module: the specialised loop and the generic one.
inline const char *const kModulePaths[] = {ICV_MODULE_FAST, ICV_MODULE_GENERIC};
// The decoding module also with its scalar run kernel wherever it runs, so
// that both kernels are tested on a machine that has AVX-512.
inline const char *const kDecoderPaths[] = {ICV_DECODER_FAST, ICV_DECODER_SCALAR,
                                            ICV_DECODER_GENERIC};
// "fast", "scalar" or "generic".
std::string module_label(const ::testing::TestParamInfo<const char *> &info);

// Fixture of the behaviour tests: parameterised over the two builds.
class ModuleTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override;
    const Module &m() const { return *module_; }

  private:
    const Module *module_ = nullptr;
};

#define ICV_FOR_BOTH_MODULES(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(Module, suite, ::testing::ValuesIn(::icv_test::kModulePaths), \
                             ::icv_test::module_label)
#define ICV_FOR_BOTH_DECODERS(suite)                                                         \
    INSTANTIATE_TEST_SUITE_P(Decoder, suite, ::testing::ValuesIn(::icv_test::kDecoderPaths), \
                             ::icv_test::module_label)

inline constexpr size_t kFailed = ICV_CONV_FAILED;
// Output room of a row that is never the limit: the expected output plus slack.
inline constexpr size_t kAmple = ~size_t{0};
inline constexpr size_t kSlack = 16;
// errno is set to this before every call, so that a call that should clear or
// keep errno is seen to do so.
inline constexpr int kErrnoBefore = EDOM;

// Every bit that generic_iconv.h names; a bit it does not name, which the
// module keeps but ignores; the top bit; every bit.
inline constexpr uint32_t kNamedFlags =
    STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD | BEHAV_ILLEGAL_HEX |
    BEHAV_ILLEGAL_RESTORE | BEHAV_NON_ID_DISCARD | BEHAV_NON_ID_HEX | BEHAV_NON_ID_RESTORE |
    BEHAV_NON_ID_TRANSLIT;
inline constexpr uint32_t kUnnamedBit = 0x8000u;
inline constexpr uint32_t kTopBit = 0x80000000u;
inline constexpr uint32_t kEveryBit = ~uint32_t{0};

// The flag word with the names of its bits.
std::string flags_name(uint32_t flags);

// A descriptor closed at scope end. Opening it is checked: when the open
// fails, the test fails and get() is null.
class Descriptor {
  public:
    // Opened with _icv_open_attr(flags).
    Descriptor(const Module &m, uint32_t flags);
    // Opened with _icv_open(config), then given flags with CTL_SET_FLAGS when
    // they are not 0. A test binding chooses its encodings and tables by
    // config; the module's own binding ignores it.
    Descriptor(const Module &m, const char *config, uint32_t flags);
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    bool ok() const { return st_ != nullptr; }
    void set_flags(uint32_t flags);
    iconv_state *get() const { return st_; }
    iconv_state *operator->() const { return st_; }

  private:
    const Module &m_;
    iconv_state *st_;
};

// The outcome of one call.
struct Call {
    Bytes out;  // bytes written
    size_t result = 0;
    int err = 0;  // errno after the call
    size_t consumed = 0;
    size_t in_left = 0;
    size_t out_left = 0;
};

// One conversion call with exactly sized buffers, checking the call protocol.
Call convert(const Module &m, iconv_state *st, const Bytes &in, size_t room);
// A reset with an output buffer of room bytes (inbuf null), or, when the form is
// kNullPointer, with inbuf pointing to a null pointer.
enum class ResetForm { kNullInbuf, kNullPointer };
Call reset(const Module &m, iconv_state *st, size_t room, ResetForm form = ResetForm::kNullInbuf);
// A reset without an output buffer.
Call reset_without_buffer(const Module &m, iconv_state *st);

// A case in the byte notation, read by the module's conversion: ucs2() for
// the UCS-2BE side, bytes() for the EUC-KR side. The output is what the call
// wrote; for EUC-KR input, which composes and holds a run cut by the end of
// the input until the reset, what the call and the flushing reset wrote.
struct Row {
    std::string in;
    uint32_t flags;
    size_t room;  // output room, or kAmple
    std::string out;
    size_t result;  // non-identical byte count, or kFailed
    int err;        // errno after the call, 0 after success
    size_t left;    // input bytes left
};

// A case in bytes.
struct Case {
    Bytes in;
    uint32_t flags = 0;
    size_t room = kAmple;
    Bytes out;
    size_t result = 0;
    int err = 0;
    size_t left = 0;
    // When set, the descriptor is opened with _icv_open(config) and given the
    // flags with CTL_SET_FLAGS (a test binding's choice of encodings). The
    // direction is still read from the file's name, so a binding whose config
    // changes it runs its cases with Coverage::kWhole.
    const char *config = nullptr;
};
Case resolve(const Module &m, const Row &row);
std::string describe(const Case &c);

// kFull: whole, every split, every output room. kWhole: the one call only.
enum class Coverage { kFull, kWhole };

// Runs a case as described at the top: whole, split after every byte, and with
// every output room from 0 up; the restore bits included, since a group held
// by one call is decided exactly as one call over the joined input decides it.
void check_case(const Module &m, const Case &c, Coverage coverage = Coverage::kFull);
inline void check_row(const Module &m, const Row &row, Coverage coverage = Coverage::kFull) {
    check_case(m, resolve(m, row), coverage);
}
// The feeding runs of check_case for any input: every output room per call
// from 0 up, and every split, against the one call.
void check_split_invariance(const Module &m, uint32_t flags, const Bytes &in);

// What a run of calls over a whole input gave, a final flushing reset included.
struct Outcome {
    Bytes out;
    int err = 0;        // errno of the call that ended the run, 0 for success
    size_t left = 0;    // input bytes not consumed
    size_t non_id = 0;  // non-identical input bytes, summed over the calls
};

// How a run feeds the module: the input arrives in chunks ending at ends (the
// last end is the input's size); every call gets cap bytes of output room, one
// more each time a call makes no progress for lack of room.
struct Feed {
    std::vector<size_t> ends;
    size_t cap = kAmple;
    // Check at every E2BIG stop that the output so far is exactly the
    // conversion of the input consumed so far and that the next character did
    // not fit. Only meaningful without the restore bits, and made only for
    // UCS-2BE input, where a character is two bytes and none is held.
    bool check_stops = true;
    // When not 0, the room for the longest character the case writes: an
    // E2BIG stop with at least this much room must have written or consumed
    // something, as a caller that empties a small buffer after each E2BIG
    // needs to get on.
    size_t progress_room = 0;
};

// The one-call outcome, flush included.
Outcome run_whole(const Module &m, uint32_t flags, const Bytes &in);
Outcome run_fed(const Module &m, uint32_t flags, const Bytes &in, const Feed &feed);
// True when the outcomes agree; the difference is reported otherwise.
::testing::AssertionResult same_outcome(const Outcome &expected, const Outcome &actual);

// An ERE that matches text literally.
std::string literal(std::string_view text);

// EREs for EXPECT_DEATH that match the report of a failed consistency check:
// "<file>:<line>: <function>: Assertion `<condition>' failed." The first
// matches the condition's text exactly, for the conditions whose text is
// fixed, and a file name that begins with file (any file when empty); the
// second matches any condition that mentions part, in any file.
std::string check_report(std::string_view function, std::string_view condition,
                         std::string_view file = {});
std::string check_report_mentioning(std::string_view function, std::string_view part);

}  // namespace icv_test

#endif
