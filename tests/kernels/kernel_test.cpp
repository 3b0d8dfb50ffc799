// Every run kernel of the registry, in both directions, and the one a module
// prefers, against a model of its direction's run rule written from the
// definition: from UCS-2BE, convert characters while each has a code in
// uni2euc_index and the code fits whole; from EUC-KR, while each is ASCII
// other than NUL or a two-byte code other than the make-up filler with a
// character by the code's definition, and its two bytes fit; stop before the
// first that does not. Inputs of every length from 0 to a few hundred
// characters, a stopping character at every position, and every output room
// (every even one from EUC-KR, whose kernels write two bytes a character);
// buffers are heap blocks of their exact size, so that AddressSanitizer
// reports a read or write past them, and the output beyond what an encoding
// kernel reports is checked to be untouched (a decoding kernel may write a
// block there that it then gives up, kernels/kernel.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encodings/EUC-KR_decoding.h"
#include "encodings/KS_X_1001.h"
#include "encodings/hangul_makeup.h"
#include "kernels/euckr/encode_steps.h"
#include "kernels/registry.h"

namespace {

using namespace icv::kernels;
using icv::ksx1001::uni2euc_index;

constexpr size_t kMaxChars = 300;
constexpr unsigned char kUntouched = 0xEE;

struct model_end {
    size_t consumed;  // input bytes converted
    std::string out;  // their output
};

// From UCS-2BE: each character's code while it has one and fits.
model_end encode_model(const std::string &in, size_t room) {
    model_end m{0, {}};
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        const uint32_t u = uint32_t(uint8_t(in[i])) << 8 | uint8_t(in[i + 1]);
        const uint32_t code = uni2euc_index[u];
        const size_t len = code > 0xFF ? 2 : 1;
        if (u == 0 || code == 0 || m.out.size() + len > room) break;
        if (len == 2) m.out += char(code >> 8);
        m.out += char(code & 0xFF);
        m.consumed += 2;
    }
    return m;
}

// The Unicode value of a two-byte code by its definition (both bytes
// 0xA1-0xFE, then the user-defined rows or a search of the table), 0 for
// none.
uint32_t code_value(uint32_t code) {
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return 0;
    return icv::euckr::euckr_code_to_ucs4_by_search(code);
}

// From EUC-KR: ASCII other than NUL, and two-byte codes other than the
// filler with a character, each as two UCS-2BE bytes while they fit.
model_end decode_model(const std::string &in, size_t room) {
    model_end m{0, {}};
    while (m.consumed < in.size() && m.out.size() + 2 <= room) {
        const uint32_t b = uint8_t(in[m.consumed]);
        uint32_t u = b;
        size_t len = 1;
        if (b >= 0x80) {
            if (m.consumed + 1 == in.size()) break;
            const uint32_t code = b << 8 | uint8_t(in[m.consumed + 1]);
            if (code == icv::hangul::FILLER_CODE) break;
            u = code_value(code);
            len = 2;
        }
        if (u == 0) break;
        m.out += char(u >> 8);
        m.out += char(u & 0xFF);
        m.consumed += len;
    }
    return m;
}

model_end model(direction d, const std::string &in, size_t room) {
    return d == direction::ucs2be_to_euckr ? encode_model(in, room) : decode_model(in, room);
}

std::string ucs2be(uint32_t u) {
    return {char(u >> 8), char(u & 0xFF)};
}
std::string euckr(uint32_t code) {
    return code > 0xFF ? std::string{char(code >> 8), char(code & 0xFF)}
                       : std::string(1, char(code));
}

// Characters by kind, from the definition, as their bytes in the kernel's
// source encoding, and the characters that stop a run.
struct repertoire {
    std::vector<std::string> ascii, hangul, two_byte, stops;
    explicit repertoire(direction d) {
        const bool enc = d == direction::ucs2be_to_euckr;
        for (uint32_t u = 1; u < 0x80; ++u) ascii.push_back(enc ? ucs2be(u) : euckr(u));
        if (enc) {
            for (uint32_t u = 0x80; u < 0x10000; ++u) {
                if (uni2euc_index[u] == 0) continue;
                two_byte.push_back(ucs2be(u));
                if (u >= 0xAC00 && u <= 0xD7A3) hangul.push_back(ucs2be(u));
            }
            // NUL, the byte-order mark, surrogate halves, the non-characters,
            // a hangul syllable and a C1 control EUC-KR lacks, the first value
            // after the user-defined rows, and characters whose low byte alone
            // would be NUL or ASCII.
            for (uint32_t s : {0x0000, 0xFEFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF,
                               0xAC02, 0x0080, 0xF7BC, 0x0A00, 0x0100, 0x0A41}) {
                EXPECT_EQ(uni2euc_index[s], 0) << std::hex << s;
                stops.push_back(ucs2be(s));
            }
        } else {
            uint32_t no_char = 0;
            for (uint32_t code = 0xA1A1; code <= 0xFEFE; ++code) {
                if ((code & 0xFF) < 0xA1 || (code & 0xFF) > 0xFE) continue;
                if (code_value(code) == 0) {
                    if (no_char == 0) no_char = code;
                    continue;
                }
                if (code == icv::hangul::FILLER_CODE) continue;
                two_byte.push_back(euckr(code));
                if (code >= 0xB0A1 && code <= 0xC8FE) hangul.push_back(euckr(code));
            }
            // NUL, the filler, the bytes that begin no character, a lead byte
            // before ASCII or before a byte below 0xA1, a code without a
            // character, and a lead byte alone (at the end, or out of step).
            stops = {std::string(1, '\0'),
                     euckr(icv::hangul::FILLER_CODE),
                     "\x80",
                     "\xFF",
                     "\xB0\x41",
                     "\xB0\xA0",
                     euckr(no_char),
                     "\xB0"};
        }
    }
};
const repertoire &chars(direction d) {
    static const repertoire enc(direction::ucs2be_to_euckr), dec(direction::euckr_to_ucs2be);
    return d == direction::ucs2be_to_euckr ? enc : dec;
}

// A text of n characters: pure ASCII, pure hangul, every two-byte kind, or a
// mix that changes kind every few characters.
enum class kind { ascii, hangul, two_byte, mixed };
std::vector<std::string> text_of(direction d, kind k, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const repertoire &r = chars(d);
    auto pick = [&](const std::vector<std::string> &v) { return v[rng() % v.size()]; };
    std::vector<std::string> t;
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

std::string joined(const std::vector<std::string> &text) {
    std::string s;
    for (const std::string &c : text) s += c;
    return s;
}

struct kernel_case {
    std::string name;
    direction dir;
    run_kernel run;
};

std::vector<kernel_case> runnable_kernels() {
    std::vector<kernel_case> v;
    for (size_t i = 0; i < registry_size; ++i)
        if (runnable(registry[i]))
            v.push_back({std::string(name_of(registry[i].dir)) + "_" + registry[i].name,
                         registry[i].dir, registry[i].run});
    for (direction d : {direction::ucs2be_to_euckr, direction::euckr_to_ucs2be})
        v.push_back({std::string(name_of(d)) + "_preferred", d, preferred(d)});
    return v;
}

// The rooms a kernel of d is given: from EUC-KR every character takes two
// bytes, and the loop hands its kernels an even room.
bool room_allowed(direction d, size_t room) {
    return d == direction::ucs2be_to_euckr || room % 2 == 0;
}
size_t even_for(direction d, size_t room) {
    return room_allowed(d, room) ? room : room + 1;
}

// Runs one kernel on text with exactly `room` bytes of output and compares
// it with the model; returns false after the first mismatch.
bool agrees(const kernel_case &k, const std::vector<std::string> &text, size_t room,
            const std::string &what) {
    const std::string bytes = joined(text);
    const size_t in_len = bytes.size();
    const std::unique_ptr<unsigned char[]> in(new unsigned char[in_len]);
    memcpy(in.get(), bytes.data(), in_len);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    memset(out.get(), kUntouched, room);
    const run_end end = k.run(in.get(), in.get() + in_len, out.get(), out.get() + room);
    const model_end want = model(k.dir, bytes, room);
    const std::string context = k.name + ", " + what + ", " + std::to_string(text.size()) +
                                " characters, room " + std::to_string(room);
    EXPECT_EQ(size_t(end.in - in.get()), want.consumed) << context;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.get()), size_t(end.out - out.get())),
              want.out)
        << context;
    if (k.dir == direction::ucs2be_to_euckr) {
        size_t touched = 0;
        for (const unsigned char *p = end.out; p < out.get() + room; ++p)
            touched += *p != kUntouched;
        EXPECT_EQ(touched, 0u) << context << ": bytes written past the reported end";
    }
    return !::testing::Test::HasFailure();
}

void PrintTo(const kernel_case &k, std::ostream *os) {
    *os << k.name;
}

class Kernel : public ::testing::TestWithParam<kernel_case> {};

INSTANTIATE_TEST_SUITE_P(Runnable, Kernel, ::testing::ValuesIn(runnable_kernels()),
                         [](const auto &info) { return info.param.name; });

TEST_P(Kernel, AgreesAtEveryLengthWithAmpleAndExactRoom) {
    const direction d = GetParam().dir;
    for (kind k : {kind::ascii, kind::hangul, kind::two_byte, kind::mixed})
        for (size_t n = 0; n <= kMaxChars; ++n) {
            const std::vector<std::string> text = text_of(d, k, n, uint32_t(n));
            const size_t exact = model(d, joined(text), ~size_t(0)).out.size();
            const std::string what = "kind " + std::to_string(int(k));
            if (!agrees(GetParam(), text, exact, what + ", exact room")) return;
            if (!agrees(GetParam(), text, even_for(d, 2 * n + 1), what + ", ample room")) return;
        }
}

TEST_P(Kernel, StopsWhenTheOutputIsFullAtEveryRoom) {
    const direction d = GetParam().dir;
    for (kind k : {kind::ascii, kind::mixed, kind::two_byte})
        for (size_t n : {1, 7, 8, 9, 31, 32, 33, 40, 64, 65, 100, 150}) {
            const std::vector<std::string> text = text_of(d, k, n, uint32_t(1000 + n));
            for (size_t room = 0; room <= 2 * n; ++room)
                if (room_allowed(d, room) &&
                    !agrees(GetParam(), text, room, "kind " + std::to_string(int(k))))
                    return;
        }
}

TEST_P(Kernel, StopsBeforeEveryCharacterThatEndsARunAtEveryPosition) {
    const direction d = GetParam().dir;
    for (const std::string &stop : chars(d).stops)
        for (kind k : {kind::ascii, kind::mixed, kind::hangul})
            for (size_t n : {1, 2, 9, 33, 70, 131}) {
                std::vector<std::string> text = text_of(d, k, n, uint32_t(uint8_t(stop[0]) + n));
                for (size_t at = 0; at < n; ++at) {
                    std::vector<std::string> t = text;
                    t[at] = stop;
                    std::string what = "stop";
                    for (unsigned char c : stop) {
                        char hex[4];
                        snprintf(hex, sizeof hex, " %02X", c);
                        what += hex;
                    }
                    if (!agrees(GetParam(), t, 2 * n, what + " at " + std::to_string(at))) return;
                }
            }
}

TEST_P(Kernel, TwoStopsAndAFullOutputTogether) {
    // The first stopping reason wins: a character that ends the run before
    // the output is full, or the output full before it.
    const direction d = GetParam().dir;
    const std::vector<std::string> base = text_of(d, kind::mixed, 96, 7);
    const std::vector<std::string> &stops = chars(d).stops;
    for (size_t at = 0; at < base.size(); at += 5) {
        std::vector<std::string> t = base;
        t[at] = stops[2];
        if (at + 3 < t.size()) t[at + 3] = stops[0];
        for (size_t room = 0; room <= 2 * base.size(); room += 3)
            if (!agrees(GetParam(), t, even_for(d, room), "stop at " + std::to_string(at))) return;
    }
}

// The encoding kernels' index is the definition's index, rearranged.
TEST(KernelIndex, HoldsTheCodeOfEveryCharacterInOutputOrder) {
    size_t mapped = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        const unsigned char be[2] = {static_cast<unsigned char>(u >> 8),
                                     static_cast<unsigned char>(u)};
        const uint32_t entry = encode::entry_at(be);
        const uint32_t code = uni2euc_index[u];
        if (u == 0 || code == 0) {
            ASSERT_EQ(entry, 0u) << std::hex << "U+" << u;
            continue;
        }
        ++mapped;
        unsigned char bytes[2] = {0, 0};
        const size_t n = encode::put_code(bytes, entry);
        ASSERT_EQ(n, code > 0xFF ? 2u : 1u) << std::hex << "U+" << u;
        const uint32_t written = n == 2 ? uint32_t(bytes[0]) << 8 | bytes[1] : bytes[0];
        ASSERT_EQ(written, code) << std::hex << "U+" << u;
    }
    EXPECT_EQ(mapped, 127u + icv::UNI2EUC_TBL_LEN + 188u);
}

}  // namespace
