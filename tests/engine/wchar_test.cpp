// EUC-KR wide characters: the two exported conversions and the descriptor's
// wide-character slots, taken from the module, and the engine reading and
// writing wide characters through the test bindings of wchar_binding.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/rows.h"
#include "support/test_modules.h"

namespace icv_test {
namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

const Module &module() {
    const Module &m = load_module(ICV_MODULE_FAST);
    EXPECT_TRUE(m.ok()) << m.error;
    return m;
}

const Module &wchar_module() {
    const Module &m = load_module(ENGINE_WCHAR_MODULE);
    EXPECT_TRUE(m.ok()) << m.error;
    return m;
}

// Text as characters of the UCS-2BE notation, one wide character per ASCII
// character.
Bytes wide_text(const std::string &text) {
    Bytes out;
    for (unsigned char c : text) {
        const Bytes one = wide({c});
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// The hex replacement of some raw bytes, as text.
std::string hex_replacement(const char *prefix, const Bytes &raw) {
    std::string s;
    for (uint8_t b : raw) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        s += prefix;
        s += digits;
    }
    return s;
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(EngineWideChar, MultibyteToWide) {
    // The input is exactly the bytes given (n is their count), except for the
    // row with no input at all (s null).
    const struct {
        const char *s;
        bool with_pwc;
        int result;
        uint32_t wc;
        int err;
    } rows[] = {
        {"B0A1", true, 2, 0x30001821, kErrnoBefore},
        {"A1A1", true, 2, 0x300010A1, kErrnoBefore},
        {"C9FA", true, 2, 0x300024FA, kErrnoBefore},
        {"FEFE", true, 2, 0x30003F7E, kErrnoBefore},
        {"B0A1 'A'", true, 2, 0x30001821, kErrnoBefore},
        {"'A'", true, 1, 0x41, kErrnoBefore},
        {"7F", true, 1, 0x7F, kErrnoBefore},
        {"00", true, 0, 0, kErrnoBefore},
        {"'A'", false, 1, kUntouched, kErrnoBefore},
        {"B0A1", false, 2, kUntouched, kErrnoBefore},
        // Incomplete: a lead byte alone, or no byte at all.
        {"B0", true, -1, kUntouched, kErrnoBefore},
        {"", true, -1, kUntouched, kErrnoBefore},
        // Illegal lead or trail bytes; a bad lead byte is illegal even alone.
        {"80", true, -1, kUntouched, EILSEQ},
        {"A0A1", true, -1, kUntouched, EILSEQ},
        {"FFA1", true, -1, kUntouched, EILSEQ},
        {"B0 'A'", true, -1, kUntouched, EILSEQ},
        {"A1A0", true, -1, kUntouched, EILSEQ},
        {"A1FF", true, -1, kUntouched, EILSEQ},
        {nullptr, true, 0, kUntouched, kErrnoBefore},
    };
    const Module &m = module();
    ASSERT_TRUE(m.ok());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.s ? row.s : "(null)");
        const Bytes in = row.s ? bytes(row.s) : Bytes{};
        auto buf = std::make_unique<char[]>(in.size());
        if (!in.empty()) std::memcpy(buf.get(), in.data(), in.size());
        uint32_t wc = kUntouched;
        errno = kErrnoBefore;
        const int r = m.mbtowc(nullptr, row.with_pwc ? &wc : nullptr, row.s ? buf.get() : nullptr,
                               row.s ? in.size() : 2);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(errno, row.err);
        EXPECT_EQ(wc, row.wc);
    }
}

TEST(EngineWideChar, WideToMultibyte) {
    const struct {
        uint32_t wc;
        int result;
        const char *out;  // the bytes a success writes
    } rows[] = {
        {0x30001821, 2, "B0A1"},
        {0x300010A1, 2, "A1A1"},
        {0x30003F7E, 2, "FEFE"},
        // Only bits 28 and 29 mark a two-byte character.
        {0xF0001821, 2, "B0A1"},
        {0x3FFFD821, 2, "B0A1"},
        {0x41, 1, "'A'"},
        {0x7F, 1, "7F"},
        {0x00, 1, "00"},
        {0x80, -1, ""},
        {0xFF, -1, ""},
        {0x10001821, -1, ""},
        {0x20001821, -1, ""},
        {0x30000000, -1, ""},  // lead byte 0x80
        {0x30001021, -1, ""},  // lead byte 0xA0
        {0x30003FA1, -1, ""},  // lead byte 0xFF
        {0x300010A0, -1, ""},  // trail byte 0xA0
        {0x300010FF, -1, ""},  // trail byte 0xFF
        {0xFFFFFFFF, -1, ""},
    };
    const Module &m = module();
    ASSERT_TRUE(m.ok());
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "wc 0x" << row.wc);
        auto buf = std::make_unique<char[]>(2);
        errno = kErrnoBefore;
        const int r = m.wctomb(nullptr, buf.get(), row.wc);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(errno, kErrnoBefore) << "no failure touches errno";
        if (r > 0) {
            EXPECT_EQ(hex_of(Bytes(buf.get(), buf.get() + r)), hex_of(bytes(row.out)));
        }
    }
    EXPECT_EQ(m.wctomb(nullptr, nullptr, 0x30001821), 0) << "no shift state";
}

TEST(EngineWideChar, ReadWideSlot) {
    const struct {
        Bytes in;
        int32_t result;
        int32_t error;
        uint32_t inc;
    } rows[] = {
        {wide({0x30001821}), 4, 0, 0xB0A1},
        {wide({0xF0001821}), 4, 0, 0xB0A1},
        {wide({0x300024A1}), 4, 0, 0xC9A1},
        {wide({0x41}), 4, 0, 0x41},
        {wide({0x41, 0x42}), 4, 0, 0x41},
        {wide({0}), 4, 0, 0},
        {wide({0x12345678}), 4, EILSEQ, kUntouched},
        {wide({0x80}), 4, EILSEQ, kUntouched},
        {wide({0x30000000}), 4, EILSEQ, kUntouched},
        {wide({0xFFFFFFFF}), 4, EILSEQ, kUntouched},
        {bytes("41 00 00"), 0, EINVAL, kUntouched},
        {bytes("41"), 0, EINVAL, kUntouched},
    };
    const Module &m = module();
    ASSERT_TRUE(m.ok());
    ASSERT_NE(m.euckr->read_wchar, nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(hex_of(row.in));
        auto buf = std::make_unique<char[]>(row.in.size());
        std::memcpy(buf.get(), row.in.data(), row.in.size());
        iconv_state st{};
        uint32_t inc = kUntouched;
        const int32_t r = m.euckr->read_wchar(&st, buf.get(), row.in.size(), &inc);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(st.error, row.error);
        EXPECT_EQ(inc, row.inc);
    }
}

TEST(EngineWideChar, OutputWideSlot) {
    const struct {
        uint32_t inc;
        size_t room;
        int32_t result;
        int32_t error;
        Bytes out;
    } rows[] = {
        {0xB0A1, 4, 4, 0, wide({0x30001821})},
        {0xFEFE, 4, 4, 0, wide({0x30003F7E})},
        {0xC9A1, 4, 4, 0, wide({0x300024A1})},
        {0x41, 4, 4, 0, wide({0x41})},
        {0x00, 4, 4, 0, wide({0})},
        {0xB0A1, 8, 4, 0, wide({0x30001821})},
        {0xB0A1, 3, 0, E2BIG, {}},
        {0x41, 0, 0, E2BIG, {}},
    };
    const Module &m = module();
    ASSERT_TRUE(m.ok());
    ASSERT_NE(m.euckr->output_wchar, nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "inc 0x" << row.inc << " room " << std::dec << row.room);
        auto buf = std::make_unique<char[]>(row.room);
        iconv_state st{};
        const int32_t r = m.euckr->output_wchar(&st, row.inc, buf.get(), row.room);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(st.error, row.error);
        if (r > 0) {
            EXPECT_EQ(hex_of(Bytes(buf.get(), buf.get() + r)), hex_of(row.out));
        }
    }
}

// One conversion call through a test binding, the output room exactly given,
// and the flushing reset after it.
struct EngineRow {
    uint32_t flags;
    Bytes in;
    size_t room;
    Bytes out;
    size_t result;
    int err;
    size_t left;
};

void check_rows(const char *config, const std::vector<EngineRow> &rows) {
    const Module &m = wchar_module();
    ASSERT_TRUE(m.ok());
    for (const EngineRow &row : rows) {
        check_case(m, {row.in, row.flags, row.room, row.out, row.result, row.err, row.left, config},
                   Coverage::kWhole);
    }
}

// EUC-KR wide characters in, UCS-2BE out. The EUC-KR source knows the Unicode
// value of ASCII and of the user-defined rows only, so every other character
// it reads is illegal input.
TEST(EngineWideChar, EngineReadsWideCharacters) {
    const Bytes odd = wide({0x12345678});
    check_rows(
        "from-wchar",
        {
            {0, wide({0x41, 0x300024A1, 0x300024F9, 0x30003F7E}), 8, ucs2("'A' F700 F758 F7BB"), 0,
             0, 0},
            {0, wide({0xF00024A1}), 2, ucs2("F700"), 0, 0, 0},
            {0, wide({0}), 2, ucs2("0000"), 0, 0, 0},
            {0, wide({0x41, 0x30001821}), 8, ucs2("'A'"), kFailed, EILSEQ, 4},
            {BEHAV_ILLEGAL_DISCARD, wide({0x41, 0x30001821, 0x42}), 4, ucs2("'A' 'B'"), 0, 0, 0},
            {0, wide({0x41, 0x12345678}), 8, ucs2("'A'"), kFailed, EILSEQ, 4},
            // The hex string is made of the four bytes as they stand in the input.
            {BEHAV_ILLEGAL_HEX, cat(wide({0x41}), odd), 50,
             ucs2("'A' '" + hex_replacement("IL--", odd) + "'"), 0, 0, 0},
            {0, cat(wide({0x41}), bytes("00 00 00")), 8, ucs2("'A'"), kFailed, EINVAL, 3},
            {0, wide({0x41}), 1, {}, kFailed, E2BIG, 4},
            {0, wide({0x300024A1, 0x41}), 3, ucs2("F700"), kFailed, E2BIG, 4},
        });
}

// UCS-2BE in, EUC-KR wide characters out, four bytes per character.
TEST(EngineWideChar, EngineWritesWideCharacters) {
    check_rows("to-wchar",
               {
                   {0, ucs2("'A' AC00"), 8, wide({0x41, 0x30001821}), 0, 0, 0},
                   {0, ucs2("'A' AC00"), 7, wide({0x41}), kFailed, E2BIG, 2},
                   {0, ucs2("'A' AC00"), 3, {}, kFailed, E2BIG, 4},
                   {0, ucs2("F700 F7BB"), 8, wide({0x300024A1, 0x30003F7E}), 0, 0, 0},
                   {0, ucs2("0000"), 4, wide({0}), 0, 0, 0},
                   {0, ucs2("FEFF 'A'"), 4, wide({0x41}), 0, 0, 0},
                   {0, ucs2("00E9"), 4, wide({'?'}), 2, 0, 0},
                   {BEHAV_ILLEGAL_HEX, ucs2("D800"), 48, wide_text("IL--D8IL--00"), 0, 0, 0},
                   {BEHAV_NON_ID_HEX, ucs2("00E9"), 47, {}, kFailed, E2BIG, 2},
               });
}

// A binding that sets both wide-character fields, or one without the slot it
// needs, is a programming error: open stops the process and names the check.
// (The exact texts of these checks are pinned by module_abi_test.)
TEST(EngineWideCharDeathTest, OpenRefusesInconsistentBinding) {
    const struct {
        const char *config;
        const char *check;
    } rows[] = {
        {"both-wchar", "!st->from_wchar || !st->to_wchar"},
        {"from-wchar-without-slot", "read_wchar"},
        {"to-wchar-without-slot", "output_wchar"},
    };
    const Module &m = wchar_module();
    ASSERT_TRUE(m.ok());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.config);
        EXPECT_DEATH(m.open(row.config, nullptr),
                     check_report_mentioning("_generic_iconv_open", row.check));
    }
}

}  // namespace
}  // namespace icv_test
