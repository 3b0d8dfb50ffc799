// Composed sequences through the test bindings of comp_binding.cpp. Each
// scenario is a run of calls on one descriptor: conversion calls, flushing
// resets and resets without an output buffer, each with what it must write,
// return and leave held in the state.
//
// The composing tables ("compose"): a b -> B0A1; e f -> a key EUC-KR lacks
// ("?"); U+AC00 U+B098 -> B0A3; p q r s -> B0A4. "compose-long-first":
// a b c -> B0A2 before a b -> B0A1; "compose-short-first": the same two the
// other way round. The expanding table ("expand"): U+AC00 -> x y; U+AC07 ->
// the lowest key -> k; U+AC08 -> B0A1 z; U+AC01 -> a key without an entry;
// U+AC04 -> the value just below the lowest key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/rows.h"

namespace icv_test {
namespace {

enum class Kind { convert, reset, reset_without_buffer };

struct Step {
    Kind kind;
    std::string in;  // UCS-2BE notation
    size_t room;
    std::string out;  // EUC-KR notation
    size_t result;
    int err;
    size_t left;
    size_t held;  // comp_buf_len afterwards
};

// A call that succeeds and consumes all its input, with room for exactly
// its output (at least one byte).
Step call(std::string in, std::string out, size_t result = 0, size_t held = 0) {
    const size_t room = std::max<size_t>(bytes(out).size(), 1);
    return {Kind::convert, std::move(in), room, std::move(out), result, 0, 0, held};
}
Step call_fails(std::string in, size_t room, std::string out, int err, size_t left, size_t held) {
    return {Kind::convert, std::move(in), room, std::move(out), kFailed, err, left, held};
}
Step flush(size_t room, std::string out) {
    return {Kind::reset, "", room, std::move(out), 0, 0, 0, 0};
}
Step flush_fails(size_t room, size_t held) {
    return {Kind::reset, "", room, "", kFailed, E2BIG, 0, held};
}
Step flush_without_buffer(size_t held) {
    return {Kind::reset_without_buffer, "", 0, "", 0, 0, 0, held};
}

struct Scenario {
    const char *name;
    const char *config;
    uint32_t flags;
    std::vector<Step> steps;
};

void run(const Scenario &s) {
    SCOPED_TRACE(s.name);
    const Module &m = load_module(ENGINE_COMP_MODULE);
    ASSERT_TRUE(m.ok()) << m.error;
    Descriptor d(m, s.config, s.flags);
    ASSERT_TRUE(d.ok());
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step &step = s.steps[i];
        SCOPED_TRACE(::testing::Message()
                     << "step " << i + 1 << " input " << step.in << " room " << step.room);
        Call c;
        switch (step.kind) {
            case Kind::convert:
                c = convert(m, d.get(), ucs2(step.in), step.room);
                break;
            case Kind::reset:
                c = reset(m, d.get(), step.room);
                break;
            case Kind::reset_without_buffer:
                c = reset_without_buffer(m, d.get());
                break;
        }
        EXPECT_EQ(hex_of(c.out), hex_of(bytes(step.out)));
        EXPECT_EQ(c.result, step.result);
        if (step.kind == Kind::convert || step.result == kFailed) {
            EXPECT_EQ(c.err, step.err);
        }
        EXPECT_EQ(c.in_left, step.left);
        EXPECT_EQ(d->comp_buf_len, step.held);
        EXPECT_LE(d->comp_buf_len, 4u);
    }
    // Whatever a scenario wrote, it wrote once: nothing is left for a flush.
    const Call last = reset(m, d.get(), 16);
    EXPECT_EQ(hex_of(last.out), hex_of({})) << "after the last step";
    EXPECT_EQ(d->comp_buf_len, 0u);
}

TEST(EngineComposition, ComposeWhileReading) {
    const Scenario scenarios[] = {
        {"a sequence is delivered as its key",
         "compose",
         0,
         {call("'ab'", "B0A1"), call("'xab'", "'x' B0A1"), call("AC00 B098", "B0A3"),
          call("'pqrs'", "B0A4")}},
        {"the key covers the bytes of the whole run", "compose", 0, {call("'ef'", "'?'", 4)}},
        {"a run that cannot go on gives its first character alone",
         "compose",
         0,
         {call("'ax'", "'ax'"), call("'aab'", "'a' B0A1"), call("'pqrx'", "'pqrx'")}},
        {"a key that does not fit is read again whole",
         "compose",
         0,
         {call_fails("'ab'", 1, "", E2BIG, 4, 0), call("'ab'", "B0A1")}},
        {"the first entry that begins with the run decides",
         "compose-long-first",
         0,
         {call("'abd'", "'abd'"), call("'abc'", "B0A2")}},
        {"a shorter entry first composes before the longer one",
         "compose-short-first",
         0,
         {call("'abd'", "B0A1 'd'"), call("'abc'", "B0A1 'c'")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

TEST(EngineComposition, RunHeldAcrossCalls) {
    const Scenario scenarios[] = {
        {"a held run is completed by the next call",
         "compose",
         0,
         {call("'a'", "", 0, 1), call("'b'", "B0A1"), call("AC00", "", 0, 1),
          call("B098", "B0A3")}},
        {"a run held over three calls",
         "compose",
         0,
         {call("'p'", "", 0, 1), call("'q'", "", 0, 2), call("'r'", "", 0, 3),
          call("'s'", "B0A4")}},
        {"a completed held run counts this call's bytes",
         "compose",
         0,
         {call("'e'", "", 0, 1), call("'f'", "'?'", 2)}},
        {"a flush writes a held run once", "compose", 0, {call("'a'", "", 0, 1), flush(1, "'a'")}},
        {"a held run of several characters is flushed in order",
         "compose-long-first",
         0,
         {call("'ab'", "", 0, 2), flush(2, "'ab'")}},
        {"a reset without a buffer keeps the held run",
         "compose",
         0,
         {call("'a'", "", 0, 1), flush_without_buffer(1), call("'b'", "B0A1")}},
        {"a flush without room keeps the held run",
         "compose",
         0,
         {call("AC00", "", 0, 1), flush_fails(1, 1), flush(2, "B0A1")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

// A held run that the next call cannot extend is written first as ordinary
// characters, then the call's input is read afresh.
TEST(EngineComposition, HeldRunThatCannotGoOnIsWrittenFirst) {
    const Scenario scenarios[] = {
        {"held, then another character",
         "compose",
         0,
         {call("'a'", "", 0, 1), call("'x'", "'ax'")}},
        {"held over several calls, then another character",
         "compose",
         0,
         {call("'pq'", "", 0, 2), call("'r'", "", 0, 3), call("'x'", "'pqrx'")}},
        {"held, then a longer run that ends later",
         "compose-long-first",
         0,
         {call("'ab'", "", 0, 2), call("'d'", "'abd'")}},
        {"held, then a run of its own",
         "compose",
         0,
         {call("'a'", "", 0, 1), call("'ab'", "'a' B0A1")}},
        {"held, then the same start again",
         "compose",
         0,
         {call("'a'", "", 0, 1), call("'a'", "'a'", 0, 1), flush(1, "'a'")}},
        {"the held run is written although the next character does not fit",
         "compose",
         0,
         {call("'a'", "", 0, 1), call_fails("AC01", 1, "'a'", E2BIG, 2, 0), call("AC01", "B0A2")}},
        {"a held run that does not fit stays held, the input unmoved",
         "compose",
         0,
         {call("AC00", "", 0, 1), call_fails("'x'", 1, "", E2BIG, 2, 1), call("'x'", "B0A1 'x'")}},
        {"held, then illegal input",
         "compose",
         0,
         {call("'a'", "", 0, 1), call_fails("D800", 4, "'a'", EILSEQ, 2, 0)}},
        {"held, then a byte-order mark",
         "compose",
         0,
         {call("'a'", "", 0, 1), call("FEFF 'b'", "'ab'")}},
        // The cut character may continue the held run: it stays held.
        {"held, then a cut character",
         "compose",
         0,
         {call("'a'", "", 0, 1), call_fails("00", 1, "", EINVAL, 1, 1), call("'b'", "B0A1")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

// Restore recognition reads ahead of the compose pass. A run held from the
// previous call must still go out before anything that follows it in the
// input, and must not compose with characters that come after a restored
// byte.
TEST(EngineComposition, HeldRunGoesOutBeforeRestoredInput) {
    const Scenario scenarios[] = {
        {"held, then a hex string turned back into its byte",
         "compose",
         BEHAV_ILLEGAL_RESTORE,
         {call("'a'", "", 0, 1), call("'IL--78'", "'ax'"), call("'b'", "'b'")}},
        {"held, then the start of a hex string",
         "compose",
         BEHAV_ILLEGAL_RESTORE,
         {call("'a'", "", 0, 1), call("'IL'", "'a'"), flush(2, "'IL'")}},
        {"held, then a hex string with room for the run only",
         "compose",
         BEHAV_ILLEGAL_RESTORE,
         {call("'a'", "", 0, 1), call_fails("'IL--78'", 1, "'a'", E2BIG, 12, 0),
          call("'IL--78'", "'x'")}},
        {"held, then a hex string without room for the run",
         "compose",
         BEHAV_ILLEGAL_RESTORE,
         {call("AC00", "", 0, 1), call_fails("'IL--78'", 1, "", E2BIG, 12, 1),
          call("'IL--78'", "B0A1 'x'")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

// A read that fails, or yields no character, after the first read of a pass
// ends the run: the first character goes out alone and nothing stays held, so
// no later flush writes it again. The failing bytes are read by the next pass.
TEST(EngineComposition, ReadFailureEndsTheRun) {
    const Scenario scenarios[] = {
        {"illegal input stops the call after the first character",
         "compose",
         0,
         {call_fails("'a' D800", 4, "'a'", EILSEQ, 2, 0)}},
        {"illegal input replaced by a hex string",
         "compose",
         BEHAV_ILLEGAL_HEX,
         {call("'a' D800 'b'", "'aIL--D8IL--00b'")}},
        {"illegal input discarded: the characters around it stay apart",
         "compose",
         BEHAV_ILLEGAL_DISCARD,
         {call("'a' D800 'b'", "'ab'")}},
        {"a byte-order mark inside a run", "compose", 0, {call("'a' FEFF 'b'", "'ab'")}},
        // The run before the cut character is held; a streaming caller
        // supplies the cut character again with what follows it, so the input
        // reads as it would in one call.
        {"a character cut by the end of the input",
         "compose",
         0,
         {call_fails("'a' 00", 4, "", EINVAL, 1, 1), call("'b'", "B0A1")}},
        {"a character cut by the end of the input, and nothing follows",
         "compose",
         0,
         {call_fails("'a' 00", 4, "", EINVAL, 1, 1), flush(1, "'a'")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

TEST(EngineComposition, ExpandWhileWriting) {
    const Scenario scenarios[] = {
        {"a key is written as its sequence",
         "expand",
         0,
         {call("AC00", "'xy'"), call("'A' AC00 'B'", "'AxyB'"), call("AC08", "B0A1 'z'")}},
        {"the lowest key is a key", "expand", 0, {call("AC07", "'k'")}},
        {"a value just below the keys is written unchanged",
         "expand",
         0,
         {call("AC04", "FFFEFFFF")}},
        {"a key without an entry writes nothing",
         "expand",
         0,
         {call("AC01", ""), call("'A' AC01 'B'", "'AB'")}},
        {"a sequence that does not fit is not written at all",
         "expand",
         0,
         {call_fails("AC00", 1, "", E2BIG, 2, 0), call_fails("'A' AC00", 2, "'A'", E2BIG, 2, 0),
          call_fails("AC08", 2, "", E2BIG, 2, 0), call("AC08", "B0A1 'z'")}},
        {"another mode ignores the table",
         "expand-mode-2",
         0,
         {call("AC00", "FFFF0001"), call("AC07", "FFFF0000")}},
    };
    for (const Scenario &s : scenarios) run(s);
}

}  // namespace
}  // namespace icv_test
