// Hex replacement strings written for failed characters, hex groups in the
// input turned back into raw bytes, groups held across calls, and resets that
// flush what is held.
#include <cerrno>

#include "support/rows.h"

namespace {

using namespace icv_test;

class HexAndRestore : public ModuleTest {};
ICV_FOR_BOTH_MODULES(HexAndRestore);

constexpr uint32_t IR = BEHAV_ILLEGAL_RESTORE;
constexpr uint32_t NR = BEHAV_NON_ID_RESTORE;

const Row kHexStrings[] = {
    {"D8 00 DC 00", BEHAV_ILLEGAL_HEX, kAmple, "'IL--D8IL--00IL--DCIL--00'", 0, 0, 0},
    {"00 E9", BEHAV_NON_ID_HEX, kAmple, "'NI--00NI--E9'", 2, 0, 0},
    // Digits are upper case.
    {"D7 A3", BEHAV_NON_ID_HEX, kAmple, "'NI--D7NI--A3'", 2, 0, 0},
    {"00 AB", BEHAV_NON_ID_HEX, kAmple, "'NI--00NI--AB'", 2, 0, 0},
    {"FF FD 00 41", BEHAV_NON_ID_HEX, kAmple, "'NI--FFNI--FDA'", 2, 0, 0},
    {"DB FF", BEHAV_ILLEGAL_HEX, kAmple, "'IL--DBIL--FF'", 0, 0, 0},
    {"D8 00 00 E9", BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX, kAmple, "'IL--D8IL--00NI--00NI--E9'", 2,
     0, 0},
};

TEST_P(HexAndRestore, HexStrings) {
    for (const Row &row : kHexStrings) check_row(m(), row);
}

const Row kRestoring[] = {
    {"'IL--D8'", IR, kAmple, "D8", 0, 0, 0},
    {"'IL--d8'", IR, kAmple, "D8", 0, 0, 0},
    {"'IL--00'", IR, kAmple, "00", 0, 0, 0},
    {"'IL--fF'", IR, kAmple, "FF", 0, 0, 0},
    {"'IL--7F'", IR, kAmple, "7F", 0, 0, 0},
    {"'IL--41IL--42'", IR, kAmple, "41 42", 0, 0, 0},
    {"'IL--41X'", IR, kAmple, "41 58", 0, 0, 0},
    {"'IL--AC' 'IL--00'", IR, kAmple, "AC 00", 0, 0, 0},
    // The prefix is compared exactly; anything else is text.
    {"'il--D8'", IR, kAmple, "'il--D8'", 0, 0, 0},
    {"'IL--G1'", IR, kAmple, "'IL--G1'", 0, 0, 0},
    {"'IL--1G'", IR, kAmple, "'IL--1G'", 0, 0, 0},
    {"'XL--41'", IR, kAmple, "'XL--41'", 0, 0, 0},
    {"'IX--41'", IR, kAmple, "'IX--41'", 0, 0, 0},
    {"'ILX-41'", IR, kAmple, "'ILX-41'", 0, 0, 0},
    {"'IL-X41'", IR, kAmple, "'IL-X41'", 0, 0, 0},
    {"'NX--41'", NR, kAmple, "'NX--41'", 0, 0, 0},
    {"'NIX-41'", NR, kAmple, "'NIX-41'", 0, 0, 0},
    {"'NI-X41'", NR, kAmple, "'NI-X41'", 0, 0, 0},
    {"00 49 00 4C 00 2D 00 2D FF 10 00 31", IR, kAmple, "'IL--' A3 B0 '1'", 0, 0, 0},
    // Each prefix restores only under its own bit; both give a raw byte.
    {"'NI--41'", IR, kAmple, "'NI--41'", 0, 0, 0},
    {"'NI--41'", IR | NR, kAmple, "41", 0, 0, 0},
    {"'NI--41'", NR, kAmple, "41", 0, 0, 0},
    {"'IL--41'", NR, kAmple, "'IL--41'", 0, 0, 0},
    {"'NI--E9'", NR, kAmple, "E9", 0, 0, 0},
    {"'IL--41NI--42'", IR | NR, kAmple, "41 42", 0, 0, 0},
    // A failed attempt gives back its characters: a group one character later
    // is still found.
    {"'IIL--41'", IR, kAmple, "'I' 41", 0, 0, 0},
    {"'IIIL--41'", IR, kAmple, "'II' 41", 0, 0, 0},
    {"'IL-IL--41'", IR, kAmple, "'IL-' 41", 0, 0, 0},
    {"'NIL--41'", IR | NR, kAmple, "'N' 41", 0, 0, 0},
    {"'NNI--41'", NR, kAmple, "'N' 41", 0, 0, 0},
    {"'IL--4IL--41'", IR, kAmple, "'IL--4' 41", 0, 0, 0},
    // A character that cannot be part of a group ends the attempt and is then
    // converted as usual.
    {"'IL--4' D8 00", IR, kAmple, "'IL--4'", kFailed, EILSEQ, 2},
    {"'IL--4' D8 00", IR | BEHAV_ILLEGAL_HEX, kAmple, "'IL--4IL--D8IL--00'", 0, 0, 0},
    {"'IL--41' D8 00", IR | BEHAV_ILLEGAL_HEX, kAmple, "41 'IL--D8IL--00'", 0, 0, 0},
    {"'IL--4' AC 00", IR, kAmple, "'IL--4' B0 A1", 0, 0, 0},
    {"'IL--4' 00 E9", IR, kAmple, "'IL--4' 3F", 2, 0, 0},
    {"'IL--4' 00 00", IR, kAmple, "'IL--4' 00", 0, 0, 0},
    {"'IL' FE FF '--41'", IR, kAmple, "'IL--41'", 0, 0, 0},
    {"'IL--41' 00 E9", IR, kAmple, "41 3F", 2, 0, 0},
    // A truncated last byte inside a possible group: the group is held, as the
    // rest of the character may follow; the flush writes it as text.
    {"'IL--4' 00", IR, kAmple, "", kFailed, EINVAL, 1},
    {"'AIL-' 00", IR, kAmple, "'A'", kFailed, EINVAL, 1},
    // Outside a possible group a truncated last byte ends the call as usual.
    {"'AB' 00", IR, kAmple, "'AB'", kFailed, EINVAL, 1},
    // The input ends inside a possible group: it is held, nothing written.
    {"'AI'", IR, kAmple, "'A'", 0, 0, 0},
    {"'IL--4'", IR, kAmple, "", 0, 0, 0},
    {"'X' 'NI-'", NR, kAmple, "'X'", 0, 0, 0},
    // A restored byte always has room; E2BIG comes only with input left.
    {"'IL--41IL--42'", IR, 1, "41", kFailed, E2BIG, 12},
    {"'IL--41' AC 00", IR, 2, "41", kFailed, E2BIG, 2},
};

TEST_P(HexAndRestore, Restoring) {
    for (const Row &row : kRestoring) check_row(m(), row);
}

// Restoring turns a hex replacement string back into the bytes it spells.
TEST_P(HexAndRestore, RestoreUndoesHex) {
    for (uint16_t u : {0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0x00E9, 0x0080, 0xD7A3, 0xF7BC}) {
        const Bytes in = units({u});
        const Outcome hex = run_whole(m(), BEHAV_ILLEGAL_HEX | BEHAV_NON_ID_HEX, in);
        ASSERT_EQ(hex.err, 0);
        Bytes text;
        for (uint8_t b : hex.out) text.insert(text.end(), {0x00, b});
        const Outcome raw = run_whole(m(), IR | NR, text);
        EXPECT_EQ(hex_of(raw.out), hex_of(in));
        EXPECT_EQ(raw.non_id, 0u);
    }
}

// Calls on one descriptor, each with what it must give.
struct Step {
    enum Kind { kConvert, kFlush, kFlushNullPointer, kFlushWithoutBuffer, kSetFlags } kind;
    std::string in;  // kConvert
    size_t room;     // kConvert, kFlush: output room; kSetFlags: the flag word
    std::string out;
    size_t result;
    int err;
    size_t left;  // kConvert
};

Step conv(std::string in, std::string out, size_t room = kAmple, size_t result = 0, int err = 0,
          size_t left = 0) {
    return {Step::kConvert, std::move(in), room, std::move(out), result, err, left};
}
Step conv_e2big(std::string in, size_t room, std::string out, size_t left) {
    return {Step::kConvert, std::move(in), room, std::move(out), kFailed, E2BIG, left};
}
Step flush(size_t room, std::string out, size_t result = 0, int err = 0) {
    return {Step::kFlush, "", room, std::move(out), result, err, 0};
}
Step flush_null_pointer(size_t room, std::string out) {
    return {Step::kFlushNullPointer, "", room, std::move(out), 0, 0, 0};
}
Step flush_without_buffer() {
    return {Step::kFlushWithoutBuffer, "", 0, "", 0, 0, 0};
}
Step set_flags(uint32_t flags) {
    return {Step::kSetFlags, "", flags, "", 0, 0, 0};
}

struct Sequence {
    std::string name;
    uint32_t flags;
    std::vector<Step> steps;
};

void run_sequence(const Module &m, const Sequence &s) {
    SCOPED_TRACE(s.name);
    Descriptor d(m, s.flags);
    ASSERT_NE(d.get(), nullptr);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step &step = s.steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i + 1);
        const Bytes out = bytes(step.out);
        const size_t room = step.room == kAmple ? out.size() + kSlack : step.room;
        Call c;
        switch (step.kind) {
            case Step::kConvert:
                c = convert(m, d.get(), ucs2(step.in), room);
                EXPECT_EQ(c.in_left, step.left) << "input bytes left";
                break;
            case Step::kFlush:
                c = reset(m, d.get(), room);
                break;
            case Step::kFlushNullPointer:
                c = reset(m, d.get(), room, ResetForm::kNullPointer);
                break;
            case Step::kFlushWithoutBuffer:
                c = reset_without_buffer(m, d.get());
                break;
            case Step::kSetFlags: {
                int flags = int(step.room);
                ASSERT_EQ(m.iconvctl(d.get(), CTL_SET_FLAGS, &flags), 0);
                continue;
            }
        }
        EXPECT_EQ(hex_of(c.out), hex_of(out)) << "output";
        EXPECT_EQ(c.result, step.result) << "result";
        if (step.result == kFailed) {
            EXPECT_EQ(c.err, step.err) << "errno";
        }
    }
}

// Text in the case notation.
std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s.push_back('\'');
    return s;
}

std::vector<Sequence> cross_call_sequences() {
    std::vector<Sequence> v = {
        {"a group completed by the next call", IR, {conv("'IL-'", ""), conv("'-41'", "41")}},
        {"a held group that the next call breaks", IR, {conv("'IL-'", ""), conv("'X'", "'IL-X'")}},
        // A held group that turns out to be none is examined again as one call
        // over the joined input would: only its first character is text.
        {"a group right at the start of the call after a broken hold is found",
         IR,
         {conv("'IL-'", ""), conv("'IL--41'", "'IL-' 41")}},
        {"the same with one held character", IR, {conv("'I'", ""), conv("'IL--41'", "'I' 41")}},
        {"a group that begins inside a broken hold",
         IR | NR,
         {conv("'NI'", ""), conv("'L--41'", "'N' 41")}},
        {"a group that begins inside a broken hold, held again",
         IR | NR,
         {conv("'NI'", ""), conv("'L-'", "'N'"), conv("'-41'", "41")}},
        {"a group cut inside a character is held until the rest arrives",
         IR,
         {conv("'IL-' 00", "", kAmple, kFailed, EINVAL, 1), conv("00 2D '41'", "41")}},
        {"a group cut inside its first character",
         IR,
         {conv("'A' 00", "'A'", kAmple, kFailed, EINVAL, 1), conv("00 49 'L--41'", "41")}},
        {"a held character taken into the next call's group",
         IR,
         {conv("'AI'", "'A'"), conv("'L--41'", "41")}},
        {"a hold that grows over several calls",
         IR,
         {conv("'IL'", ""), conv("'-'", ""), conv("'-4'", ""), conv("'1'", "41")}},
        {"a held group broken by its last digit",
         IR,
         {conv("'IL--4'", ""), conv("'G'", "'IL--4G'")}},
        {"a byte-order mark breaks a held group",
         IR,
         {conv("'IL-'", ""), conv("FE FF '-41'", "'IL--41'")}},
        {"a held group broken by illegal input",
         IR,
         {conv("'IL-'", ""), conv("D8 00", "'IL-'", kAmple, kFailed, EILSEQ, 2)}},
        {"both prefixes held", IR | NR, {conv("'NI-'", ""), conv("'-E9'", "E9")}},
        {"a held prefix whose restore bit is switched off",
         NR,
         {conv("'NI-'", ""), set_flags(IR), conv("'-41'", "'NI--41'")}},
        // Resets.
        {"a flush writes held characters once",
         IR,
         {conv("'AI'", "'A'"), flush(kAmple, "'I'"), flush(kAmple, "")}},
        {"a flush with exactly the room needed",
         IR,
         {conv("'IL-'", ""), flush(3, "'IL-'"), flush(3, "")}},
        {"a flush with too little room keeps everything",
         IR,
         {conv("'IL-'", ""), flush(2, "", kFailed, E2BIG), flush(0, "", kFailed, E2BIG),
          flush(3, "'IL-'")}},
        {"a flush through a null input pointer",
         IR,
         {conv("'IL-'", ""), flush_null_pointer(3, "'IL-'")}},
        {"a reset without a buffer keeps the hold",
         IR,
         {conv("'IL-'", ""), flush_without_buffer(), conv("'-41'", "41")}},
        {"a flush ends the hold",
         IR,
         {conv("'IL-'", ""), flush(kAmple, "'IL-'"), conv("'-41'", "'-41'")}},
        {"a hold of five flushed", IR, {conv("'IL--4'", ""), flush(kAmple, "'IL--4'")}},
        {"held characters go out as far as they fit at a mismatch, the rest stay held",
         IR,
         {conv("'IL-'", ""), conv_e2big("'X'", 2, "'IL'", 2), flush(3, "'-'"), flush(3, "")}},
        {"held characters that do not fit are written by the next call with room",
         IR,
         {conv("'IL-'", ""), conv_e2big("'X'", 2, "'IL'", 2), conv("'X'", "'-X'", 4)}},
        {"no room at all for a held character at a mismatch",
         IR,
         {conv("'IL-'", ""), conv_e2big("'X'", 0, "", 2), conv("'X'", "'IL-X'", 4)}},
        {"a flush on a fresh descriptor",
         0,
         {flush(kAmple, ""), flush(0, ""), flush_without_buffer()}},
        {"a flush clears the error of a failed call",
         0,
         {conv("D8 00", "", kAmple, kFailed, EILSEQ, 2), flush(kAmple, ""), conv("00 41", "41")}},
        // Held characters when both restore bits are switched off: the next
        // conversion call writes them first.
        {"held characters written before later text",
         IR,
         {conv("'IL-'", ""), set_flags(0), conv("'X'", "'IL-X'"), flush(kAmple, "")}},
        {"held characters written before later text, with too little room",
         IR,
         {conv("'IL-'", ""), set_flags(0), conv_e2big("'X'", 2, "", 2),
          conv_e2big("'X'", 3, "'IL-'", 2), conv("'X'", "'X'"), flush(kAmple, "")}},
        {"held characters written before illegal input",
         IR,
         {conv("'IL-'", ""), set_flags(0), conv("D8 00", "'IL-'", kAmple, kFailed, EILSEQ, 2)}},
        {"held characters flushed after restoring is switched off",
         IR,
         {conv("'IL-'", ""), set_flags(0), flush(kAmple, "'IL-'"), conv("'X'", "'X'")}},
    };
    // A group split at every character.
    const std::string_view il = "IL--41", ni = "NI--e9";
    for (size_t k = 1; k < il.size(); ++k) {
        v.push_back({"IL--41 split after " + std::to_string(k),
                     IR,
                     {conv(quoted(il.substr(0, k)), ""), conv(quoted(il.substr(k)), "41")}});
        v.push_back({"NI--e9 split after " + std::to_string(k),
                     NR,
                     {conv(quoted(ni.substr(0, k)), ""), conv(quoted(ni.substr(k)), "E9")}});
    }
    return v;
}

TEST_P(HexAndRestore, AcrossCalls) {
    for (const Sequence &s : cross_call_sequences()) run_sequence(m(), s);
}

// A reset leaves the last call's count and errno alone.
TEST_P(HexAndRestore, ResetKeepsCount) {
    Descriptor d(m(), 0);
    EXPECT_EQ(convert(m(), d.get(), ucs2("00 E9"), 4).result, 2u);
    const Call f = reset(m(), d.get(), 4);
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.err, kErrnoBefore);
    EXPECT_EQ(d->non_id_count, 2u);
    EXPECT_EQ(reset_without_buffer(m(), d.get()).err, kErrnoBefore);
    EXPECT_EQ(d->non_id_count, 2u);
}

}  // namespace
