// Test harness for cjkv_translit.so.1, used the way the engine uses it: the
// library is loaded with dlopen and only its exported entry is called.
//
// Every call writes into an area of exactly TRANSLIT_AREA_LEN values that ends
// at an inaccessible page, so a write past the area stops the test with a
// fault in any build, with or without AddressSanitizer. Before each call the
// area and the length are filled with markers; ask() then checks the contract
// of every answer: a declined call writes nothing, an answer states a length
// in whole values within the area and writes nothing past it.
#ifndef ICV_TESTS_TRANSLIT_HARNESS_H
#define ICV_TESTS_TRANSLIT_HARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "generic_iconv/translit.h"
#include "support/module.h"

namespace icv_test {

using Values = std::vector<uint32_t>;

inline constexpr uint32_t kAreaMarker = 0xDEADBEEFu;
inline constexpr size_t kLenMarker = 0x5A5A5A5Au;
inline constexpr size_t kAreaBytes = TRANSLIT_AREA_LEN * sizeof(uint32_t);
// The highest Unicode code point; sweeps go a little beyond it.
inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;

inline std::string hex(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", cp);
    return buf;
}

inline std::string hex(const Values &values) {
    std::string s = "[";
    for (uint32_t v : values) {
        if (s.size() > 1) s += ' ';
        s += hex(v);
    }
    s += ']';
    return s;
}

// The library's entry, loaded once for the whole test program.
inline translit_entry_fn entry() {
    static const translit_entry_fn fn = [] {
        void *handle = dlopen(CJKV_TRANSLIT_LIB, RTLD_NOW | RTLD_LOCAL);
        return icv_test::library_symbol<translit_entry_fn>(handle, "transliterate");
    }();
    return fn;
}

// TRANSLIT_AREA_LEN values directly followed by a PROT_NONE page.
class GuardedArea {
  public:
    GuardedArea() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
        area_ = reinterpret_cast<uint32_t *>(base_ + page_ - kAreaBytes);
    }
    ~GuardedArea() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    GuardedArea(const GuardedArea &) = delete;
    GuardedArea &operator=(const GuardedArea &) = delete;

    uint32_t *data() const { return area_; }
    std::span<uint32_t, TRANSLIT_AREA_LEN> span() const {
        return std::span<uint32_t, TRANSLIT_AREA_LEN>(area_, TRANSLIT_AREA_LEN);
    }

  private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
    uint32_t *area_ = nullptr;
};

// The outcome of one call: the answer (none when declined), and a description
// of any breach of the contract (empty when there is none).
struct Outcome {
    std::optional<Values> answer;
    std::string fault;
};

// Calls the entry with in[0 .. in_len bytes) and checks the contract.
inline Outcome ask_raw(const GuardedArea &area, const uint32_t *in, size_t in_len) {
    for (uint32_t &v : area.span()) v = kAreaMarker;
    size_t len = kLenMarker;
    const int32_t result = entry()(area.data(), &len, in, in_len);

    Outcome out;
    size_t written = 0;
    if (result == 0) {
        if (len != kLenMarker) out.fault = "declined but stored a length";
    } else if (len % sizeof(uint32_t) != 0 || len > kAreaBytes) {
        out.fault = "answered with length " + std::to_string(len);
        return out;
    } else {
        written = len / sizeof(uint32_t);
        out.answer = Values(area.data(), area.data() + written);
    }
    for (size_t i = written; i < TRANSLIT_AREA_LEN; ++i) {
        if (area.data()[i] != kAreaMarker) {
            out.fault += " wrote value " + std::to_string(i) + " beyond the stated length";
            break;
        }
    }
    return out;
}

// Calls the entry for the one character cp, as the engine does.
inline Outcome ask(const GuardedArea &area, uint32_t cp) {
    return ask_raw(area, &cp, sizeof cp);
}

}  // namespace icv_test

#endif
