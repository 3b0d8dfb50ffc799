// Transliteration through the engine: modules whose transliteration library
// path names one of the test libraries of translit_fixture.cpp (or a file that
// is not a library, or none at all), each built with the module's own binding
// (specialised loop) and with the generic one. The character asked about is
// U+00E9, which EUC-KR lacks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/rows.h"

namespace icvtest {
namespace {

constexpr uint32_t kTranslit = BEHAV_NON_ID_TRANSLIT;

std::string module_path(const char *library, const char *binding) {
    return std::string(ENGINE_MODULE_DIR) + "/translit_" + library + "/" + binding +
           "/UCS-2BE%EUC-KR.so";
}

// What a test library saw: read through its exported variables.
struct Probe {
    unsigned *calls = nullptr;
    uint32_t *last_in = nullptr;
    size_t *last_in_len = nullptr;
};

// The test library as the module loaded it: null fields when the module has
// not loaded it.
Probe probe(const char *library) {
    const std::string path = std::string(ENGINE_TRANSLIT_DIR) + "/" + library + ".so";
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return {};
    return {library_symbol<unsigned *>(h, "translit_calls"),
            library_symbol<uint32_t *>(h, "translit_last_in"),
            library_symbol<size_t *>(h, "translit_last_in_len")};
}

class EngineTranslit : public ::testing::TestWithParam<const char *> {
  protected:
    const Module &module(const char *library) {
        const Module &m = load_module(module_path(library, GetParam()));
        EXPECT_TRUE(m.ok()) << m.error;
        return m;
    }
};

// One question, U+00E9 with the transliteration policy alone; the output room
// is exactly the expected answer (at least one byte, so that the call is not
// stopped before the character is read).
struct AnswerRow {
    const char *library;
    Bytes out;
    bool asked;  // false: the library is missing, broken or has no entry
};

TEST_P(EngineTranslit, AnswerBecomesTheCharactersReplacement) {
    const AnswerRow rows[] = {
        {"one", bytes("65"), true},
        {"two", bytes("65 27"), true},
        {"empty", {}, true},
        {"decline", bytes("3F"), true},
        {"lacking", bytes("3F"), true},
        // Misstated lengths: more than the area, beyond it by one value, not
        // whole values. Each is no answer.
        {"too_long", bytes("3F"), true},
        {"past_area", bytes("3F"), true},
        {"partial_value", bytes("3F"), true},
        // The longest answer the area holds is taken whole.
        {"full_area", repeat(0x65, TRANSLIT_AREA_LEN), true},
        {"no_entry", bytes("3F"), false},
        {"not_a_library", bytes("3F"), false},
        {"absent", bytes("3F"), false},
    };
    for (const AnswerRow &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        Descriptor d(m, nullptr, kTranslit);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe(row.library);
        const unsigned before = lib.calls ? *lib.calls : 0;

        const Call c = convert(m, d.get(), ucs2("00E9"), std::max<size_t>(row.out.size(), 1));
        EXPECT_EQ(hex_of(c.out), hex_of(row.out));
        EXPECT_EQ(c.result, 2u) << "the character is counted whatever the answer";
        EXPECT_EQ(c.in_left, 0u);

        if (!row.asked) continue;
        ASSERT_NE(lib.calls, nullptr) << "the module loaded the library";
        EXPECT_EQ(*lib.calls - before, 1u);
        EXPECT_EQ(*lib.last_in, 0xE9u);
        EXPECT_EQ(*lib.last_in_len, 4u);
    }
}

// A library that cannot be used costs nothing but its answer: the descriptor
// opens, nothing is printed, and the state shows what was found.
TEST_P(EngineTranslit, UnusableLibraryIsSilent) {
    const struct {
        const char *library;
        bool handle;
        bool entry;
    } rows[] = {
        {"one", true, true},
        {"no_entry", true, false},
        {"not_a_library", false, false},
        {"absent", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        ::testing::internal::CaptureStderr();
        {
            Descriptor d(m, nullptr, kTranslit);
            ASSERT_TRUE(d.ok());
            EXPECT_EQ(d->translit_lib != nullptr, row.handle);
            EXPECT_EQ(d->translit_fn != nullptr, row.entry);
            EXPECT_EQ(convert(m, d.get(), ucs2("00E9"), 1).result, 2u);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// Discarding and hex strings outrank transliteration, and illegal input is
// never a question for the library, whatever the flags.
TEST_P(EngineTranslit, LibraryIsAskedOnlyForNonIdenticalCharacters) {
    const struct {
        uint32_t flags;
        const char *in;
        const char *out;
        size_t result;
        int err;
        size_t left;
    } rows[] = {
        {kTranslit | BEHAV_NON_ID_HEX, "00E9", "'NI--00NI--E9'", 2, 0, 0},
        {kTranslit | BEHAV_NON_ID_DISCARD, "00E9", "", 2, 0, 0},
        {kTranslit | BEHAV_NON_ID_DISCARD | BEHAV_NON_ID_HEX, "00E9", "", 2, 0, 0},
        {0, "00E9", "'?'", 2, 0, 0},
        {kTranslit, "D800", "", kFailed, EILSEQ, 2},
        {kTranslit, "DC00 'B'", "", kFailed, EILSEQ, 4},
        {kTranslit | BEHAV_ILLEGAL_DISCARD, "D800", "", 0, 0, 0},
        {kTranslit | STRFLAG_SUBSTITUTE, "D800", "'?'", 0, 0, 0},
        {kTranslit | BEHAV_ILLEGAL_HEX, "D800", "'IL--D8IL--00'", 0, 0, 0},
        {kTranslit | BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX | BEHAV_ILLEGAL_DISCARD, "FFFF", "", 0, 0,
         0},
    };
    const Module &m = module("one");
    ASSERT_TRUE(m.ok());
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.in) + " flags " + std::to_string(row.flags));
        Descriptor d(m, nullptr, row.flags);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe("one");
        ASSERT_NE(lib.calls, nullptr);
        const unsigned before = *lib.calls;
        const size_t room = std::max<size_t>(bytes(row.out).size(), 1);
        check_row(m, {row.in, row.flags, room, row.out, row.result, row.err, row.left});
        EXPECT_EQ(*lib.calls, before) << "the library was not asked";
    }
}

// An answer that does not fit leaves nothing behind and the character
// unconsumed; the next call asks again and writes it whole.
TEST_P(EngineTranslit, AnswerIsWrittenAllOrNothing) {
    const struct {
        const char *library;
        Bytes out;
    } rows[] = {
        {"two", bytes("65 27")},
        {"full_area", repeat(0x65, TRANSLIT_AREA_LEN)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
        const Module &m = module(row.library);
        if (!m.ok()) continue;
        Descriptor d(m, nullptr, kTranslit);
        ASSERT_TRUE(d.ok());
        const Probe lib = probe(row.library);
        ASSERT_NE(lib.calls, nullptr);
        const unsigned before = *lib.calls;
        const Bytes in = ucs2("00E9");

        Call c = convert(m, d.get(), in, 0);
        EXPECT_EQ(c.err, E2BIG);
        EXPECT_EQ(*lib.calls, before) << "no room at all: nothing is read";

        c = convert(m, d.get(), in, row.out.size() - 1);
        EXPECT_EQ(c.result, kFailed);
        EXPECT_EQ(c.err, E2BIG);
        EXPECT_EQ(hex_of(c.out), hex_of({}));
        EXPECT_EQ(c.in_left, 2u);
        EXPECT_EQ(*lib.calls, before + 1);

        c = convert(m, d.get(), in, row.out.size());
        EXPECT_EQ(hex_of(c.out), hex_of(row.out));
        EXPECT_EQ(c.result, 2u);
        EXPECT_EQ(c.in_left, 0u);
        EXPECT_EQ(*lib.calls, before + 2) << "the character is decided afresh";
    }
}

// Each non-identical character in a run is asked about on its own; the
// characters around it take the ordinary path.
TEST_P(EngineTranslit, EachCharacterIsAskedAbout) {
    const Module &m = module("two");
    ASSERT_TRUE(m.ok());
    Descriptor d(m, nullptr, kTranslit);
    ASSERT_TRUE(d.ok());
    const Probe lib = probe("two");
    ASSERT_NE(lib.calls, nullptr);
    const unsigned before = *lib.calls;
    const Bytes out = bytes("'A' 65 27 B0A1 65 27 'B'");
    const Call c = convert(m, d.get(), ucs2("'A' 00E9 AC00 00E9 'B'"), out.size());
    EXPECT_EQ(hex_of(c.out), hex_of(out));
    EXPECT_EQ(c.result, 4u);
    EXPECT_EQ(*lib.calls - before, 2u);
}

// The policy follows the flag word of the moment.
TEST_P(EngineTranslit, PolicyCanBeSwitchedOnAnOpenDescriptor) {
    const Module &m = module("one");
    ASSERT_TRUE(m.ok());
    Descriptor d(m, nullptr, 0);
    ASSERT_TRUE(d.ok());
    const Bytes in = ucs2("00E9");
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "3F");
    int32_t on = 1, off = 0;
    ASSERT_EQ(m.iconvctl(d.get(), int(CTL_SET_TRANSLIT), &on), 0);
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "65");
    ASSERT_EQ(m.iconvctl(d.get(), int(CTL_SET_TRANSLIT), &off), 0);
    EXPECT_EQ(hex_of(convert(m, d.get(), in, 1).out), "3F");
}

INSTANTIATE_TEST_SUITE_P(Binding, EngineTranslit, ::testing::Values("fast", "generic"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace icvtest
