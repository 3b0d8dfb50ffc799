// Every run kernel this CPU can run, and the one a module prefers, against a
// model of the plain-run rule written from the definition (uni2euc_index):
// convert characters while each has a code and the code fits whole, stop
// before the first that does not. Inputs of every length from 0 to a few
// hundred characters, a stopping character at every position, and every
// output room; buffers are heap blocks of their exact size, so that
// AddressSanitizer reports a read or write past them, and the output beyond
// what a kernel reports is checked to be untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encodings/KS_X_1001.h"
#include "encodings/EUC-KR_kernel_scalar.h"
#include "encodings/EUC-KR_kernels.h"

namespace {

using namespace icv::euckr;
using icv::ksx1001::uni2euc_index;

constexpr size_t kMaxChars = 300;
constexpr unsigned char kUntouched = 0xEE;

struct model_end {
    size_t chars;     // characters converted
    std::string out;  // their bytes
};

model_end model(const std::vector<uint16_t> &text, size_t room) {
    model_end m{0, {}};
    for (uint16_t u : text) {
        const uint32_t code = uni2euc_index[u];
        const size_t len = code > 0xFF ? 2 : 1;
        if (u == 0 || code == 0 || m.out.size() + len > room) break;
        if (len == 2) m.out += char(code >> 8);
        m.out += char(code & 0xFF);
        ++m.chars;
    }
    return m;
}

// Characters by kind, from the index itself.
struct repertoire {
    std::vector<uint16_t> ascii, hangul, two_byte, stops;
    repertoire() {
        for (uint32_t u = 1; u < 0x80; ++u) ascii.push_back(uint16_t(u));
        for (uint32_t u = 0x80; u < 0x10000; ++u) {
            if (uni2euc_index[u] == 0) continue;
            two_byte.push_back(uint16_t(u));
            if (u >= 0xAC00 && u <= 0xD7A3) hangul.push_back(uint16_t(u));
        }
        // NUL, the byte-order mark, surrogate halves, the non-characters, a
        // hangul syllable and a C1 control EUC-KR lacks, the first value after
        // the user-defined rows, and characters whose low byte alone would be
        // NUL or ASCII.
        stops = {0x0000, 0xFEFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE,
                 0xFFFF, 0xAC02, 0x0080, 0xF7BC, 0x0A00, 0x0100, 0x0A41};
        for (uint16_t s : stops) EXPECT_EQ(uni2euc_index[s], 0) << std::hex << s;
    }
};
const repertoire &chars() {
    static const repertoire r;
    return r;
}

// A text of n characters: pure ASCII, pure hangul, every two-byte kind, or a
// mix that changes kind every few characters.
enum class kind { ascii, hangul, two_byte, mixed };
std::vector<uint16_t> text_of(kind k, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const repertoire &r = chars();
    auto pick = [&](const std::vector<uint16_t> &v) { return v[rng() % v.size()]; };
    std::vector<uint16_t> t;
    bool in_ascii = false;
    while (t.size() < n) {
        switch (k) {
            case kind::ascii:
                t.push_back(pick(r.ascii));
                break;
            case kind::hangul:
                t.push_back(pick(r.hangul));
                break;
            case kind::two_byte:
                t.push_back(pick(r.two_byte));
                break;
            case kind::mixed:
                if (rng() % 5 == 0) in_ascii = !in_ascii;
                t.push_back(in_ascii ? pick(r.ascii) : pick(r.two_byte));
                break;
        }
    }
    return t;
}

struct kernel_case {
    std::string name;
    run_kernel run;
};

std::vector<kernel_case> runnable_kernels() {
    std::vector<kernel_case> v;
    for (size_t i = 0; i < run_kernel_count; ++i)
        if (run_kernels[i].supported()) v.push_back({run_kernels[i].name, run_kernels[i].run});
    v.push_back({"preferred", preferred_run_kernel()});
    return v;
}

// Runs one kernel on text with exactly `room` bytes of output and compares
// it with the model; returns false after the first mismatch.
bool agrees(const kernel_case &k, const std::vector<uint16_t> &text, size_t room,
            const std::string &what) {
    const size_t in_len = 2 * text.size();
    const std::unique_ptr<unsigned char[]> in(new unsigned char[in_len]);
    for (size_t i = 0; i < text.size(); ++i) {
        in[2 * i] = static_cast<unsigned char>(text[i] >> 8);
        in[2 * i + 1] = static_cast<unsigned char>(text[i]);
    }
    const std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    memset(out.get(), kUntouched, room);
    const run_end end = k.run(in.get(), in.get() + in_len, out.get(), out.get() + room);
    const model_end want = model(text, room);
    const std::string context = k.name + ", " + what + ", " + std::to_string(text.size()) +
                                " characters, room " + std::to_string(room);
    EXPECT_EQ(size_t(end.in - in.get()), 2 * want.chars) << context;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.get()), size_t(end.out - out.get())),
              want.out)
        << context;
    size_t touched = 0;
    for (const unsigned char *p = end.out; p < out.get() + room; ++p) touched += *p != kUntouched;
    EXPECT_EQ(touched, 0u) << context << ": bytes written past the reported end";
    return !::testing::Test::HasFailure();
}

void PrintTo(const kernel_case &k, std::ostream *os) {
    *os << k.name;
}

class Kernel : public ::testing::TestWithParam<kernel_case> {};

INSTANTIATE_TEST_SUITE_P(Runnable, Kernel, ::testing::ValuesIn(runnable_kernels()),
                         [](const auto &info) { return info.param.name; });

TEST_P(Kernel, AgreesAtEveryLengthWithAmpleAndExactRoom) {
    for (kind k : {kind::ascii, kind::hangul, kind::two_byte, kind::mixed})
        for (size_t n = 0; n <= kMaxChars; ++n) {
            const std::vector<uint16_t> text = text_of(k, n, uint32_t(n));
            const size_t exact = model(text, ~size_t(0)).out.size();
            const std::string what = "kind " + std::to_string(int(k));
            if (!agrees(GetParam(), text, exact, what + ", exact room")) return;
            if (!agrees(GetParam(), text, 2 * n + 1, what + ", ample room")) return;
        }
}

TEST_P(Kernel, StopsWhenTheOutputIsFullAtEveryRoom) {
    for (kind k : {kind::ascii, kind::mixed, kind::two_byte})
        for (size_t n : {1, 7, 8, 9, 31, 32, 33, 40, 64, 65, 100, 150}) {
            const std::vector<uint16_t> text = text_of(k, n, uint32_t(1000 + n));
            for (size_t room = 0; room <= 2 * n; ++room)
                if (!agrees(GetParam(), text, room, "kind " + std::to_string(int(k)))) return;
        }
}

TEST_P(Kernel, StopsBeforeEveryCharacterWithoutACodeAtEveryPosition) {
    for (uint16_t stop : chars().stops)
        for (kind k : {kind::ascii, kind::mixed, kind::hangul})
            for (size_t n : {1, 2, 9, 33, 70, 131}) {
                std::vector<uint16_t> text = text_of(k, n, uint32_t(stop + n));
                for (size_t at = 0; at < n; ++at) {
                    std::vector<uint16_t> t = text;
                    t[at] = stop;
                    char what[64];
                    snprintf(what, sizeof what, "U+%04X at %zu", unsigned(stop), at);
                    if (!agrees(GetParam(), t, 2 * n, what)) return;
                }
            }
}

TEST_P(Kernel, TwoStopsAndAFullOutputTogether) {
    // The first stopping reason wins: a character without a code before the
    // output is full, or the output full before it.
    const std::vector<uint16_t> base = text_of(kind::mixed, 96, 7);
    for (size_t at = 0; at < base.size(); at += 5) {
        std::vector<uint16_t> t = base;
        t[at] = 0xD800;
        if (at + 3 < t.size()) t[at + 3] = 0x0000;
        for (size_t room = 0; room <= 2 * base.size(); room += 3)
            if (!agrees(GetParam(), t, room, "U+D800 at " + std::to_string(at))) return;
    }
}

// The kernels' index is the definition's index, rearranged.
TEST(KernelIndex, HoldsTheCodeOfEveryCharacterInOutputOrder) {
    size_t mapped = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const unsigned char be[2] = {static_cast<unsigned char>(u >> 8),
                                     static_cast<unsigned char>(u)};
        const uint32_t entry = kernel::entry_at(be);
        const uint32_t code = uni2euc_index[u];
        if (u == 0 || code == 0) {
            ASSERT_EQ(entry, 0u) << std::hex << "U+" << u;
            continue;
        }
        ++mapped;
        unsigned char bytes[2] = {0, 0};
        const size_t n = kernel::put_code(bytes, entry);
        ASSERT_EQ(n, code > 0xFF ? 2u : 1u) << std::hex << "U+" << u;
        const uint32_t written = n == 2 ? uint32_t(bytes[0]) << 8 | bytes[1] : bytes[0];
        ASSERT_EQ(written, code) << std::hex << "U+" << u;
    }
    EXPECT_EQ(mapped, 127u + icv::UNI2EUC_TBL_LEN + 188u);
}

}  // namespace
