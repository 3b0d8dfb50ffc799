// Shared helpers of the engine tests. Every module under test is loaded with
// dlopen and driven only through its exported C interface; the state behind a
// descriptor is read through the record layout of generic_iconv.h where a test
// needs to see what the engine holds between calls.
//
// Every call runs on heap buffers of exactly the size handed to the module, so
// that AddressSanitizer reports a read or write past either end.
#ifndef ICV_TESTS_ENGINE_HARNESS_H
#define ICV_TESTS_ENGINE_HARNESS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "tests/module_api.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

// The exported interface of one module file.
using Module = icv_test::module_api;

// Loads the module at path once and keeps it loaded for the whole run.
const Module &load_module(const std::string &path);

// errno is set to this before every call, so that a call that must clear or
// keep errno is seen to do so.
inline constexpr int kErrnoBefore = EDOM;
inline constexpr size_t kFailed = ICV_CONV_FAILED;

// Bytes in the notation of the test tables: pairs of hex digits (spaces are
// ignored) and 'text' for ASCII. bytes() takes 'text' as one byte per
// character (EUC-KR output); ucs2() as one UCS-2BE code unit per character,
// 00 xx. Hex digits are raw bytes in both.
Bytes bytes(std::string_view notation);
Bytes ucs2(std::string_view notation);
// Wide characters as 4 bytes each in the host's byte order.
Bytes wide(std::initializer_list<uint32_t> chars);
Bytes repeat(uint8_t byte, size_t count);
std::string hex(const Bytes &b);

// A descriptor opened with _icv_open(config) and closed at scope end. A test
// binding chooses its encodings and tables by config; the module's own
// binding ignores it. Flags are set with CTL_SET_FLAGS.
class Descriptor {
  public:
    Descriptor(const Module &m, const char *config, uint32_t flags = 0);
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    bool ok() const { return st_ != nullptr && st_ != ICV_OPEN_FAILED; }
    iconv_state *get() const { return st_; }
    iconv_state *operator->() const { return st_; }
    void set_flags(uint32_t flags);

  private:
    const Module &m_;
    iconv_state *st_;
};

// The outcome of one call.
struct Call {
    Bytes out;  // bytes written
    size_t result = 0;
    int err = 0;      // errno after the call
    size_t left = 0;  // input bytes left
};

// One conversion call with in and room bytes of output. It checks the call
// protocol on the way: pointers and counts move together, a failed call
// leaves its error in both errno and the state, a successful one leaves errno
// 0.
Call convert(const Module &m, iconv_state *st, const Bytes &in, size_t room);
// A flushing reset with room bytes of output (null input).
Call reset(const Module &m, iconv_state *st, size_t room);
// A reset without an output buffer.
Call reset_without_buffer(const Module &m, iconv_state *st);

// An ERE that matches text literally, for death-test messages.
std::string literal(std::string_view text);

}  // namespace enginetest

#endif
