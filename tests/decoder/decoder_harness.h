// Test harness for the decoding module (EUC-KR to UCS-2BE), used the way a
// host framework uses it: each build is loaded with dlopen and driven only
// through its exported C interface.
//
// A case is a row: EUC-KR input, flags, output room, expected UCS-2BE output,
// result, errno and input bytes left. check_row() runs it in one call (and a
// flushing reset), then fed in pieces: split in two at every byte (a caller
// that gets EINVAL at the split supplies the rest), and with every output room
// per call from 2 up (a caller that gets E2BIG empties its buffer and goes
// on); every way must give the same output and end. Buffers are allocated on
// the heap at their exact size, so that AddressSanitizer sees an overrun.
#ifndef ICV_TESTS_DECODER_HARNESS_H
#define ICV_TESTS_DECODER_HARNESS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "support/bytes.h"
#include "support/module.h"

namespace decoder_test {

using icvtest::Bytes;
using icvtest::bytes;
using icvtest::hex_of;
using icvtest::Module;
using icvtest::ucs2;

inline const char *const kDecoderPaths[] = {ICV_DECODER_FAST, ICV_DECODER_GENERIC};

class DecoderTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override;
    const Module &m() const { return *module_; }

  private:
    const Module *module_ = nullptr;
};

std::string build_label(const ::testing::TestParamInfo<const char *> &info);

#define ICV_FOR_BOTH_DECODERS(suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(Decoder, suite, ::testing::ValuesIn(::decoder_test::kDecoderPaths), \
                             ::decoder_test::build_label)

inline constexpr size_t kFailed = ICV_CONV_FAILED;
inline constexpr size_t kAmple = ~size_t{0};

using icvtest::units;

// What a conversion gave: its output (the flushing reset's included), the
// errno that ended it (0 for success), the input left and the result of the
// last call.
struct Outcome {
    Bytes out;
    int err = 0;
    size_t left = 0;
    size_t result = 0;
    bool operator==(const Outcome &) const = default;
};
std::string describe(const Outcome &o);

// One call with room bytes of output (kAmple: enough for any output), then a
// flushing reset.
Outcome convert_once(const Module &m, uint32_t flags, const Bytes &in, size_t room = kAmple);
// The input fed in two pieces, [0, split) and the rest (split 0: one piece),
// with cap bytes of output room per call.
Outcome convert_fed(const Module &m, uint32_t flags, const Bytes &in, size_t split, size_t cap);

struct Row {
    std::string in;  // EUC-KR
    uint32_t flags;
    size_t room;      // or kAmple
    std::string out;  // UCS-2BE
    size_t result;    // or kFailed
    int err;
    size_t left;
};

// The row in one call, then every split and every output room per call.
void check_row(const Module &m, const Row &row);
// The one-call outcome against every split at one byte and every room.
void check_split_invariance(const Module &m, uint32_t flags, const Bytes &in);

}  // namespace decoder_test

#endif
