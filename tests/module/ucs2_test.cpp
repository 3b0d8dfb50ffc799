// UCS-2BE as the source: conversion cases, and the operations of the exported
// descriptor ucs2be_desc called directly.
#include <cerrno>
#include <cstdlib>

#include "support/rows.h"

namespace {

using namespace icv_test;

class Ucs2 : public ModuleTest {};
ICV_FOR_BOTH_MODULES(Ucs2);

// Fields run: input, flag word, output room, expected output, result, errno, input bytes left. A
// replaced character adds 2 to the result, so "D7 FF" gives 3F and result 2. A failing call leaves
// the offending character unread: "00 41 DB FF DF FF" writes 41, then stops with 4 bytes left.
const Row kUcs2Input[] = {
    // A byte-order mark is consumed without output, wherever it stands.
    {"FE FF 00 41", 0, kAmple, "41", 0, 0, 0},
    {"00 41 FE FF 00 42", 0, kAmple, "41 42", 0, 0, 0},
    {"FE FF", 0, kAmple, "", 0, 0, 0},
    {"FE FF D8 00", BEHAV_ILLEGAL_HEX, kAmple, "'IL--D8IL--00'", 0, 0, 0},
    {"FE FF FF FE", 0, kAmple, "", kFailed, EILSEQ, 2},
    // A little-endian mark is U+FFFE, which is illegal; so is U+FFFF.
    {"FF FE 41 00", 0, kAmple, "", kFailed, EILSEQ, 4},
    {"FF FF", 0, kAmple, "", kFailed, EILSEQ, 2},
    {"FF FE", BEHAV_ILLEGAL_HEX, kAmple, "'IL--FFIL--FE'", 0, 0, 0},
    // A surrogate pair is two illegal characters of two bytes each.
    {"D8 00 DC 00", 0, kAmple, "", kFailed, EILSEQ, 4},
    {"D8 00 DC 00", BEHAV_ILLEGAL_DISCARD, kAmple, "", 0, 0, 0},
    {"D8 00 DC 00", STRFLAG_SUBSTITUTE, kAmple, "3F 3F", 0, 0, 0},
    {"DB FF DF FF", BEHAV_ILLEGAL_DISCARD, kAmple, "", 0, 0, 0},
    {"00 41 DB FF DF FF", 0, kAmple, "41", kFailed, EILSEQ, 4},
    {"00 41 DF FF", 0, kAmple, "41", kFailed, EILSEQ, 2},
    // The neighbours of the illegal ranges are characters (EUC-KR lacks them).
    {"D7 FF", 0, kAmple, "3F", 2, 0, 0},
    {"E0 00", 0, kAmple, "3F", 2, 0, 0},
    {"FF FD", 0, kAmple, "3F", 2, 0, 0},
    {"FE FE", 0, kAmple, "3F", 2, 0, 0},
    // NUL is the character 0.
    {"00 00", 0, kAmple, "00", 0, 0, 0},
    // One byte left over.
    {"00 41 00", 0, kAmple, "41", kFailed, EINVAL, 1},
    {"FE", 0, kAmple, "", kFailed, EINVAL, 1},
};

TEST_P(Ucs2, Input) {
    for (const Row &row : kUcs2Input) check_row(m(), row);
}

// A zeroed state whose UCS-2 private data the encoding itself created, for
// calling the descriptor's operations directly.
struct Ucs2State {
    // These checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. Source and target sides each get a record of their own.
    explicit Ucs2State(const encoding_desc &d) {
        EXPECT_EQ(d.init_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(d.init_udata(&st.to_enc_udata), 1);
    }
    ~Ucs2State() {
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
    // The braces null both record pointers before the constructor body runs, so init_udata starts
    // from a null pointer and creates a record.
    iconv_state st{};
};

// Preset in result variables to show whether a call stored anything; it lies above 0xFFFF, so no
// UCS-2 character can equal it.
constexpr uint32_t kUntouched = 0x12345678;

// An illegal unit still reports 2 bytes consumed, so the return value alone does not reveal the
// failure; state.error does. Only a cut character returns 0. Each call takes one character: "AC 00
// 00" consumes 2 bytes and leaves the odd one without an error.
TEST_P(Ucs2, ReadChar) {
    struct {
        const char *in;
        int32_t consumed;
        uint32_t inc;  // kUntouched: not stored
        int32_t error;
    } const cases[] = {
        {"FE FF 00 41", 2, NO_CHAR_INC, 0},
        {"00 41", 2, 0x41, 0},
        {"00 00", 2, 0, 0},
        {"AC 00 00", 2, 0xAC00, 0},
        {"FF FD", 2, 0xFFFD, 0},
        {"D8 00", 2, kUntouched, EILSEQ},
        {"DF FF", 2, kUntouched, EILSEQ},
        {"FF FE", 2, kUntouched, EILSEQ},
        {"FF FF", 2, kUntouched, EILSEQ},
        {"41", 0, kUntouched, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // A fresh state for each case keeps an error set by one from showing up in the next.
        Ucs2State s(*m().ucs2be);
        const Bytes in = bytes(c.in);
        uint32_t inc = kUntouched;
        const int32_t n = m().ucs2be->read_char(&s.st, reinterpret_cast<const char *>(in.data()),
                                                in.size(), &inc);
        EXPECT_EQ(n, c.consumed);
        EXPECT_EQ(inc, c.inc);
        EXPECT_EQ(s.st.error, c.error);
    }
}

// The rejected characters sit right beside the digit ranges, such as '/' before '0' and '@' before
// 'A'. 0x10030 would pass as '0' (0x30) if the argument were narrowed to 16 bits.
TEST_P(Ucs2, HexDigits) {
    struct {
        uint32_t ch;
        int32_t value;
    } const cases[] = {{'0', 0},      {'9', 9},
                       {'A', 10},     {'F', 15},
                       {'a', 10},     {'f', 15},
                       {'g', -1},     {'G', -1},
                       {'/', -1},     {':', -1},
                       {'@', -1},     {'`', -1},
                       {0, -1},       {0xFF10, -1} /* fullwidth zero */,
                       {0x10030, -1}, {0xFFFFFFFF, -1}};
    for (const encoding_desc *d : {m().ucs2be, m().euckr}) {
        for (const auto &c : cases) EXPECT_EQ(d->hex_to_int(c.ch), c.value) << std::hex << c.ch;
    }
}

TEST_P(Ucs2, UcsConversions) {
    struct {
        uint32_t ucs4;
        int32_t result;
    } const to_inc[] = {{0, 4},      {0x41, 4},    {0xE9, 4},    {0xD7FF, 4},  {0xD800, 0},
                        {0xDFFF, 0}, {0xE000, 4},  {0xFEFF, 4},  {0xFFFD, 4},  {0xFFFE, 0},
                        {0xFFFF, 0}, {0x10000, 0}, {0x1F600, 0}, {0x10FFFF, 0}};
    // Here 0xFEFF is an ordinary character that maps to itself, whereas read_char turns the same
    // value into NO_CHAR_INC. When the result is 0, the stored value is left unchecked.
    for (const auto &c : to_inc) {
        uint32_t inc = kUntouched;
        EXPECT_EQ(m().ucs2be->ucs4_to_inc(&inc, &c.ucs4, 4), c.result) << std::hex << c.ucs4;
        if (c.result == 4) {
            EXPECT_EQ(inc, c.ucs4) << std::hex << c.ucs4;
        }
    }

    uint32_t ucs4[2] = {kUntouched, kUntouched};
    // Starts at a value other than 4, so the length check in the loop proves that the call stored
    // it.
    size_t len = 99;
    EXPECT_EQ(m().ucs2be->inc_to_ucs4(ucs4, &len, NO_CHAR_INC), -1);
    EXPECT_EQ(ucs4[0], kUntouched) << "written for the inc of a byte-order mark";
    for (uint32_t inc : {0x0u, 0x41u, 0xAC00u, 0xFFFDu}) {
        EXPECT_EQ(m().ucs2be->inc_to_ucs4(ucs4, &len, inc), 4);
        EXPECT_EQ(ucs4[0], inc);
        EXPECT_EQ(len, 4u);
    }
}

// The one-byte call must fail without writing half a character, which the 0x55 filler shows.
TEST_P(Ucs2, OutputChar) {
    Ucs2State s(*m().ucs2be);
    char out[2] = {0x55, 0x55};
    EXPECT_EQ(m().ucs2be->output_char(&s.st, 0xE9, out, 1), 0);
    EXPECT_EQ(s.st.error, E2BIG);
    EXPECT_EQ(out[0], 0x55) << "written with too little room";
    // Cleared by hand so that the final check sees only errors from the two calls that have enough
    // room.
    s.st.error = 0;
    EXPECT_EQ(m().ucs2be->output_char(&s.st, 0xE9, out, 2), 2);
    EXPECT_EQ(hex_of(Bytes(out, out + 2)), "00 E9");
    EXPECT_EQ(m().ucs2be->output_char(&s.st, 0xFEFF, out, 2), 2);
    EXPECT_EQ(hex_of(Bytes(out, out + 2)), "FE FF") << "no mark is written before the character";
    EXPECT_EQ(s.st.error, 0);
}

// init_udata creates the record once and then only puts it back in its
// initial state.
TEST_P(Ucs2, InitUdataKeepsItsRecord) {
    void *udata = nullptr;
    ASSERT_EQ(m().ucs2be->init_udata(&udata), 1);
    ASSERT_NE(udata, nullptr);
    void *first = udata;
    EXPECT_EQ(m().ucs2be->init_udata(&udata), 1);
    EXPECT_EQ(udata, first);
    // One free is enough, because the second init_udata call must hand back the same record.
    std::free(udata);
}

}  // namespace
