// What happens to illegal input and to characters that EUC-KR cannot
// represent: which policy decides, what it writes, and what is counted.
#include <cerrno>

#include "support/rows.h"

namespace {

using namespace icv_test;

class Policies : public ModuleTest {
  protected:
    bool translit_loaded() {
        Descriptor d(m(), 0);
        return d.get() != nullptr && d->translit_fn != nullptr;
    }
};
ICV_FOR_BOTH_MODULES(Policies);

uint32_t pick(unsigned mask, const uint32_t (&bits)[3]) {
    uint32_t flags = 0;
    for (unsigned i = 0; i < 3; ++i)
        if (mask & (1u << i)) flags |= bits[i];
    return flags;
}

// Every combination of the three illegal-input bits with the three
// non-identical bits: for each kind the first of its own bits decides
// (discard, then substitute, then hex; discard, then hex, then
// transliteration), and the bits of the other kind change nothing.
TEST_P(Policies, PrecedenceAndKindsNeverCross) {
    const uint32_t illegal_bits[3] = {BEHAV_ILLEGAL_DISCARD, STRFLAG_SUBSTITUTE, BEHAV_ILLEGAL_HEX};
    const uint32_t non_id_bits[3] = {BEHAV_NON_ID_DISCARD, BEHAV_NON_ID_HEX, BEHAV_NON_ID_TRANSLIT};
    const bool translit = translit_loaded();
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned n = 0; n < 8; ++n) {
            const uint32_t flags = pick(i, illegal_bits) | pick(n, non_id_bits);
            bool stops = false;
            Bytes illegal;  // what stands for D8 00
            if (flags & BEHAV_ILLEGAL_DISCARD)
                illegal = {};
            else if (flags & STRFLAG_SUBSTITUTE)
                illegal = bytes("3F");
            else if (flags & BEHAV_ILLEGAL_HEX)
                illegal = bytes("'IL--D8IL--00'");
            else
                stops = true;
            Bytes non_id;  // what stands for 00 E9
            if (flags & BEHAV_NON_ID_DISCARD)
                non_id = {};
            else if (flags & BEHAV_NON_ID_HEX)
                non_id = bytes("'NI--00NI--E9'");
            else if ((flags & BEHAV_NON_ID_TRANSLIT) && translit)
                continue;  // the library's answer is not ours to predict
            else
                non_id = bytes("3F");

            const Bytes a = bytes("41"), b = bytes("42");
            if (stops)
                check_case(m(), {ucs2("00 41 D8 00 00 42"), flags, kAmple, a, kFailed, EILSEQ, 4});
            else
                check_case(
                    m(), {ucs2("00 41 D8 00 00 42"), flags, kAmple, cat({a, illegal, b}), 0, 0, 0});
            check_case(m(),
                       {ucs2("00 41 00 E9 00 42"), flags, kAmple, cat({a, non_id, b}), 2, 0, 0});
            if (stops)
                check_case(m(),
                           {ucs2("00 E9 D8 00 00 E9"), flags, kAmple, non_id, kFailed, EILSEQ, 4});
            else
                check_case(m(), {ucs2("00 E9 D8 00 00 E9"), flags, kAmple,
                                 cat({non_id, illegal, non_id}), 4, 0, 0});
        }
    }
}

// Every non-identical character counts its two input bytes, whatever is
// written for it; illegal input is never counted.
const Row kCounting[] = {
    {"00 E9 00 80 00 A0 20 A9", 0, kAmple, "3F 3F 3F 3F", 8, 0, 0},
    {"00 E9 00 80 00 A0 20 A9", BEHAV_NON_ID_DISCARD, kAmple, "", 8, 0, 0},
    {"00 E9 00 80 00 A0 20 A9", BEHAV_NON_ID_HEX, kAmple,
     "'NI--00NI--E9NI--00NI--80NI--00NI--A0NI--20NI--A9'", 8, 0, 0},
    {"00 E9 00 80 00 A0 20 A9", BEHAV_ILLEGAL_DISCARD | BEHAV_ILLEGAL_HEX, kAmple, "3F 3F 3F 3F", 8,
     0, 0},
    {"D8 00 00 E9 DC 00", BEHAV_ILLEGAL_DISCARD, kAmple, "3F", 2, 0, 0},
    {"D8 00 00 E9 DC 00", BEHAV_ILLEGAL_HEX, kAmple, "'IL--D8IL--00' 3F 'IL--DCIL--00'", 2, 0, 0},
    {"D8 00 00 E9 DC 00", STRFLAG_SUBSTITUTE, kAmple, "3F 3F 3F", 2, 0, 0},
    {"AC 00 00 41 00 00 FE FF", 0, kAmple, "B0 A1 41 00", 0, 0, 0},
    // A discarded character writes nothing, but a full output with it still
    // left is E2BIG.
    {"00 E9", BEHAV_NON_ID_DISCARD, 1, "", 2, 0, 0},
    {"00 41 00 E9", BEHAV_NON_ID_DISCARD, 1, "41", kFailed, E2BIG, 2},
    {"00 41 D8 00", BEHAV_ILLEGAL_DISCARD, 1, "41", kFailed, E2BIG, 2},
    {"00 E9", BEHAV_NON_ID_DISCARD, 0, "", kFailed, E2BIG, 2},
};

TEST_P(Policies, NonIdenticalBytesAreCounted) {
    for (const Row &row : kCounting) check_row(m(), row);
    // A longer run.
    Bytes in, out;
    for (int i = 0; i < 100; ++i) {
        in.insert(in.end(), {0x00, 0xE9, 0xAC, 0x00});
        out.insert(out.end(), {0x3F, 0xB0, 0xA1});
    }
    check_case(m(), {in, 0, kAmple, out, 200, 0, 0}, Coverage::kWhole);
}

// A replacement is written whole or not at all.
const Row kReplacementRoom[] = {
    {"D8 00", BEHAV_ILLEGAL_HEX, 11, "", kFailed, E2BIG, 2},
    {"D8 00", BEHAV_ILLEGAL_HEX, 12, "'IL--D8IL--00'", 0, 0, 0},
    {"00 41 D8 00", BEHAV_ILLEGAL_HEX, 12, "41", kFailed, E2BIG, 2},
    {"D8 00 DC 00", BEHAV_ILLEGAL_HEX, 23, "'IL--D8IL--00'", kFailed, E2BIG, 2},
    {"00 E9", BEHAV_NON_ID_HEX, 11, "", kFailed, E2BIG, 2},
    {"00 E9", BEHAV_NON_ID_HEX, 12, "'NI--00NI--E9'", 2, 0, 0},
    {"D8 00", STRFLAG_SUBSTITUTE, 0, "", kFailed, E2BIG, 2},
    {"00 41 00 E9", 0, 1, "41", kFailed, E2BIG, 2},
    {"00 41 D8 00", STRFLAG_SUBSTITUTE, 1, "41", kFailed, E2BIG, 2},
};

TEST_P(Policies, ReplacementsAreWrittenWholeOrNotAtAll) {
    for (const Row &row : kReplacementRoom) check_row(m(), row);
}

// A replaced character that did not fit is decided again by the next call,
// and counted there.
TEST_P(Policies, ReplacementIsRebuiltAfterE2big) {
    Descriptor d(m(), BEHAV_NON_ID_HEX);
    const Bytes in = ucs2("00 E9");
    Call c = convert(m(), d.get(), in, 11);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(c.consumed, 0u);
    c = convert(m(), d.get(), in, 12);
    EXPECT_EQ(c.out, bytes("'NI--00NI--E9'"));
    EXPECT_EQ(c.result, 2u);
}

// Without a transliteration library the translit bit falls through to "?";
// with the library built beside the module, U+00E9 becomes "e".
TEST_P(Policies, TranslitFallsThroughOnlyWithoutLibrary) {
    // The modules under test load the library built beside them, or look
    // where none is; nothing installed on the machine decides.
    ASSERT_EQ(translit_loaded(), icv_test::translit_present());
    check_row(m(), {"00 E9 00 41", BEHAV_NON_ID_TRANSLIT, kAmple,
                    icv_test::translit_present() ? "65 41" : "3F 41", 2, 0, 0});
    check_row(m(), {"D8 00", BEHAV_NON_ID_TRANSLIT, kAmple, "", kFailed, EILSEQ, 2});
}

}  // namespace
