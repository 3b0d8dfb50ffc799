// The decoding module, EUC-KR to UCS-2BE: reading, the make-up form, illegal
// input under each policy, the call protocol at the ends of input and output,
// and every two-byte code against the generated table.
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "support/rows.h"
#include "encodings/KS_X_1001_euc2uni_table.h"
#include "encodings/hangul_makeup.h"

namespace {

using namespace icv_test;

class Decoding : public ModuleTest {};
ICV_FOR_BOTH_DECODERS(Decoding);

constexpr uint32_t kNone = 0;
constexpr uint32_t kDiscard = BEHAV_ILLEGAL_DISCARD;
constexpr uint32_t kSubstitute = STRFLAG_SUBSTITUTE;
constexpr uint32_t kHex = BEHAV_ILLEGAL_HEX;

TEST_P(Decoding, Rows) {
    const Row rows[] = {
        // ASCII, a hangul syllable, a hanja, NUL outside string mode; no
        // byte-order mark is written.
        {"'Az~' 00", kNone, kAmple, "'Az~' 00 00", 0, 0, 0},
        {"B0 A1 B0 A2 C8 FE", kNone, kAmple, "AC 00 AC 01 D7 9D", 0, 0, 0},
        {"CA A1 EC E9 CB D0", kNone, kAmple, "4F 3D 4E 00 F9 00", 0, 0, 0},
        {"A1 A1 A2 E6 A2 E7 A3 DC", kNone, kAmple, "30 00 20 AC 00 AE FF E6", 0, 0, 0},
        // The five syllables of row 0xC9, and the user-defined rows by
        // position.
        {"C9 FA C9 FB C9 FC C9 FD C9 FE", kNone, kAmple, "B8 94 C3 30 C3 BC C4 D4 CB 2C", 0, 0, 0},
        {"C9 A1 C9 F9 FE A1 FE FE", kNone, kAmple, "F7 00 F7 58 F7 5E F7 BB", 0, 0, 0},
        // The make-up form: with and without a final, between other text.
        {"A4 D4 A4 A1 A4 BF A4 D4", kNone, kAmple, "AC 00", 0, 0, 0},
        {"'a' A4 D4 A4 B8 A4 C3 A4 B1 'b'", kNone, kAmple, "'a' C8 10 'b'", 0, 0, 0},
        {"A4 D4 A4 BE A4 D3 A4 BE", kNone, kAmple, "D7 A3", 0, 0, 0},
        // Not a modern syllable: the separate jamo.
        {"A4 D4", kNone, kAmple, "31 64", 0, 0, 0},
        {"A4 D4 'x'", kNone, kAmple, "31 64 'x'", 0, 0, 0},
        {"A4 D4 A4 D4", kNone, kAmple, "31 64 31 64", 0, 0, 0},
        {"A4 D4 A4 A1 A4 A1 A4 D4", kNone, kAmple, "31 64 31 31 31 31 31 64", 0, 0, 0},
        {"A4 D4 A4 BF A4 A1 A4 D4", kNone, kAmple, "31 64 31 4F 31 31 31 64", 0, 0, 0},
        {"A4 D4 A4 A1 A4 BF A4 A8", kNone, kAmple, "31 64 31 31 31 4F 31 38", 0, 0, 0},
        {"A4 D4 A4 A1 A4 BF", kNone, kAmple, "31 64 31 31 31 4F", 0, 0, 0},
        {"A4 D4 A4 D4 A4 A1 A4 BF A4 D4", kNone, kAmple, "31 64 AC 00", 0, 0, 0},
        {"A4 A1 A4 BF", kNone, kAmple, "31 31 31 4F", 0, 0, 0},
        // Illegal lead bytes, trail bytes outside 0xA1-0xFE, and codes
        // without a character: EILSEQ at the pair, both bytes its length. A
        // byte of 0x80 and up before an ASCII byte is illegal alone: the
        // ASCII byte is read as a character of its own.
        {"'a' A0 A1 'b'", kNone, kAmple, "'a'", kFailed, EILSEQ, 3},
        {"A0 A1", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"FF A1", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"B0 41", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"'a' 80 41", kNone, kAmple, "'a'", kFailed, EILSEQ, 2},
        {"B0 FF", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"A2 E8", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"AD A1", kNone, kAmple, "", kFailed, EILSEQ, 2},
        {"A4 D4 80 41", kNone, kAmple, "31 64", kFailed, EILSEQ, 2},
        {"A4 D4 A4 A1 A2 E8", kNone, kAmple, "31 64 31 31", kFailed, EILSEQ, 2},
        // The policies, with the hex strings over the pair's two bytes.
        {"'a' A0 A1 'b'", kDiscard, kAmple, "'ab'", 0, 0, 0},
        {"'a' A0 A1 'b'", kSubstitute, kAmple, "'a?b'", 0, 0, 0},
        {"'a' A0 A1 'b'", kHex, kAmple, "'aIL--A0IL--A1b'", 0, 0, 0},
        // 0x80 and 0xFF begin no character: illegal alone, so the character
        // after a stray one is kept. A first byte 0x81-0xA0 takes its second
        // byte, as a character of the extended Windows form, and the text
        // after it stays in step.
        {"'a' FF B0 A1 B0 A1 'b'", kDiscard, kAmple, "'a' AC 00 AC 00 'b'", 0, 0, 0},
        {"'a' 80 B0 A1 'b'", kSubstitute, kAmple, "'a?' AC 00 'b'", 0, 0, 0},
        {"FF B0 A1", kHex, kAmple, "'IL--FF' AC 00", 0, 0, 0},
        {"'a' FF B0 A1", kNone, kAmple, "'a'", kFailed, EILSEQ, 3},
        {"81 B0 B0 A1", kSubstitute, kAmple, "'?' AC 00", 0, 0, 0},
        {"A2 E8", kHex, kAmple, "'IL--A2IL--E8'", 0, 0, 0},
        {"B0 41", kDiscard | kSubstitute | kHex, kAmple, "'A'", 0, 0, 0},
        {"B0 41", kSubstitute | kHex, kAmple, "'?A'", 0, 0, 0},
        {"B0 41", kHex, kAmple, "'IL--B0A'", 0, 0, 0},
        {"'x' B0 0A 'y'", kDiscard, kAmple, "'x' 00 0A 'y'", 0, 0, 0},
        {"80 41 FF 0A", kSubstitute, kAmple, "'?A?' 00 0A", 0, 0, 0},
        {"B0 FF", kHex, kAmple, "'IL--B0IL--FF'", 0, 0, 0},
        {"B0 41", BEHAV_NON_ID_DISCARD, kAmple, "", kFailed, EILSEQ, 2},
        // A lead byte at the very end: EINVAL, whatever its value and the
        // policy, nothing consumed.
        {"'a' B0", kNone, kAmple, "'a'", kFailed, EINVAL, 1},
        // A lead byte at the end after a filler: the filler is held (a flush
        // writes it) and only the cut byte is left, as after any split.
        {"'a' A4 D4 A4", kNone, kAmple, "'a' 31 64", kFailed, EINVAL, 1},
        {"A4 D4 A4 A1 A4", kNone, kAmple, "31 64 31 31", kFailed, EINVAL, 1},
        // 0x80 and 0xFF at the very end begin no character either: illegal,
        // not cut, also after a held make-up prefix.
        {"'a' 80", kNone, kAmple, "'a'", kFailed, EILSEQ, 1},
        {"'a' 80", kDiscard, kAmple, "'a'", 0, 0, 0},
        {"FF", kHex, kAmple, "'IL--FF'", 0, 0, 0},
        {"80 80 41 80", kSubstitute, kAmple, "'??A?'", 0, 0, 0},
        {"A4 D4 A4 A8 A4 C7 80", kNone, kAmple, "31 64 31 38 31 57", kFailed, EILSEQ, 1},
        {"A4 D4 A4 A8 A4 C7 80", kDiscard, kAmple, "31 64 31 38 31 57", 0, 0, 0},
        {"A4 D4 A4 A8 A4 C7 80", kSubstitute, kAmple, "31 64 31 38 31 57 00 3F", 0, 0, 0},
        // Output room: E2BIG at a character boundary.
        {"'a' B0 A1", kNone, 3, "'a'", kFailed, E2BIG, 2},
        {"B0 A1", kNone, 1, "", kFailed, E2BIG, 2},
        {"A4 D4 A4 A1 A4 BF A4 D4 'a'", kNone, 2, "AC 00", kFailed, E2BIG, 1},
        {"A0 A1", kHex, 23, "", kFailed, E2BIG, 2},
        // Restoring a hex string read from EUC-KR text.
        {"'IL--41' B0 A1", BEHAV_ILLEGAL_RESTORE, kAmple, "41 AC 00", 0, 0, 0},
    };
    for (const Row &row : rows) check_row(m(), row);
}

// A one-shot string: a lead byte cut off at the end is illegal input there,
// and a make-up form is read whole.
TEST_P(Decoding, OneShotString) {
    struct Case {
        Bytes in;
        int flags;
        Bytes out;
        size_t result;
    };
    const Case cases[] = {
        {bytes("'a' B0"), 0, ucs2("'a'"), kFailed},
        {bytes("'a' B0"), STRFLAG_SUBSTITUTE, ucs2("'a?'"), 0},
        {bytes("A4 D4 A4 A1 A4 BF A4 D4 00 'x'"), 0, ucs2("AC 00"), 0},
        {bytes("A4 D4 A4 A1 A4 BF"), 0, ucs2("31 64 31 31 31 4F"), 0},
    };
    for (const Case &c : cases) {
        Bytes in = c.in, out(64);
        size_t in_left = in.size(), out_left = out.size();
        const size_t r = m().iconvstr(reinterpret_cast<char *>(in.data()), &in_left,
                                      reinterpret_cast<char *>(out.data()), &out_left, c.flags);
        out.resize(out.size() - out_left);
        EXPECT_EQ(r, c.result) << hex_of(c.in);
        EXPECT_EQ(hex_of(out), hex_of(c.out)) << hex_of(c.in);
    }
}

// The Unicode value of a two-byte code by the generated table and the rule for
// the user-defined rows; 0 when it has none.
uint32_t expected_value(uint32_t code) {
    const uint32_t lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return 0;
    if ((lead == 0xC9 && trail < 0xFA) || lead == 0xFE)
        return 0xF700 + (lead == 0xC9 ? 0 : 94) + (trail - 0xA1);
    for (const auto &e : icv::euc2uni_full_tbl)
        if (e[0] == code) return e[1];
    return 0;
}

// Every pair of bytes with a lead byte of 0x80 or above, alone in a call: its
// character, or EILSEQ with both bytes unconsumed.
TEST_P(Decoding, EveryTwoByteCode) {
    std::map<uint32_t, uint32_t> table;
    size_t characters = 0;
    for (uint32_t code = 0x8000; code <= 0xFFFF; ++code) {
        const Bytes in = {uint8_t(code >> 8), uint8_t(code)};
        const Outcome o = run_whole(m(), 0, in);
        const uint32_t want = expected_value(code);
        Outcome expected;
        if (want != 0) {
            expected.out = units({uint16_t(want)});
            ++characters;
        } else {
            expected.err = EILSEQ;
            expected.left = 2;
        }
        if (code == icv::hangul::FILLER_CODE) expected.out = units({0x3164});
        ASSERT_TRUE(same_outcome(expected, o)) << std::hex << "code 0x" << code;
    }
    // 8,231 table characters and the 183 user-defined positions.
    EXPECT_EQ(characters, 8231u + 94 + 94 - 5);
}

// Every syllable in its make-up form, alone and all of them in one text.
TEST_P(Decoding, MakeupFormOfEverySyllable) {
    Bytes all, expected;
    for (uint32_t s = icv::hangul::SYLLABLE_FIRST; s <= icv::hangul::SYLLABLE_LAST; ++s) {
        Bytes in;
        for (uint32_t jamo : icv::hangul::makeup_sequence(s)) {
            const uint32_t code = icv::hangul::jamo_code(jamo);
            in.push_back(uint8_t(code >> 8));
            in.push_back(uint8_t(code));
        }
        const Outcome o = run_whole(m(), 0, in);
        ASSERT_EQ(hex_of(o.out), hex_of(units({uint16_t(s)}))) << std::hex << "U+" << s;
        ASSERT_EQ(o.err, 0);
        all.insert(all.end(), in.begin(), in.end());
        const Bytes u = units({uint16_t(s)});
        expected.insert(expected.end(), u.begin(), u.end());
    }
    EXPECT_EQ(hex_of(run_whole(m(), 0, all).out), hex_of(expected));
}

// Text mixing everything the decoder reads, split at every byte and fed with
// every output room: make-up forms and their near misses, the filler at the
// end, ASCII, hangul, hanja, symbols and the user-defined rows.
TEST_P(Decoding, SplitInvariance) {
    const Bytes text = bytes(
        "'ab ' B0 A1 A4 D4 A4 A1 A4 BF A4 D4 ' ' A4 D4 A4 B8 A4 C3 A4 B1 A4 D4 'x' A4 D4 A4 D4"
        " A4 A1 A4 BF A4 A1 A4 D4 A4 A1 A4 A1 A4 D4 CA A1 C9 FA FE FE A1 A1 '1' A4 D4");
    check_split_invariance(m(), 0, text);
    const Bytes illegal = bytes("A4 D4 A4 A1 80 41 B0 A1 A4 D4 A4 A1 A4 BF A2 E8 'z'");
    for (uint32_t flags : {kDiscard, kSubstitute, kHex})
        check_split_invariance(m(), flags, illegal);
}

// Codes held for a make-up form that the next input shows to be none go out
// one character at a time, as far as the room allows: a caller with room for
// one character after each E2BIG gets one a call, at every split of the
// input, and the same text as one call.
TEST_P(Decoding, HeldCodesGoOutAsFarAsTheRoomAllows) {
    const Bytes texts[] = {
        bytes("A4 D4 A4 A8 A4 C7 'A'"),
        bytes("'x' A4 D4 A4 A1 A4 BF A4 D4 A4 A1 A4 BF B0 A1 A4 D4 A4 A1 A4 D4"),
        bytes("A4 D4 A4 A8 A4 C7 A4 B1 A4 D4 A4 A8 A4 C7 A4 A1 A4 D4 'z'"),
        bytes("A4 D4 A4 A1 A4 BF 80 41 A4 D4 A4 A1 A4 BF"),
    };
    for (const Bytes &t : texts)
        for (uint32_t flags : {kNone, kDiscard}) {
            const Outcome want = run_whole(m(), flags, t);
            for (size_t cut = 1; cut <= t.size(); ++cut)
                for (size_t cap = 1; cap <= 8; ++cap) {
                    Feed feed;
                    feed.ends = {cut, t.size()};
                    if (cut == t.size()) feed.ends.pop_back();
                    feed.cap = cap;
                    feed.progress_room = 2;
                    ASSERT_TRUE(same_outcome(want, run_fed(m(), flags, t, feed)))
                        << "cut at " << cut << ", room " << cap << ": " << hex_of(t) << " "
                        << flags_name(flags);
                }
        }
}

// Long texts, so that the run kernels take them in whole blocks: sixty-four
// ASCII bytes, thirty-two pairs and mixed blocks with pairs cut by a block's
// end at either parity, each text with one character that ends a run (NUL,
// the filler, an illegal lead or trail byte, a lead byte before ASCII, a code
// without a character, a lead byte at the end) at every place of its first
// 140 bytes (two block ends at every place). The outcome must be the generic
// build's, under two policies and with output room around the kernels' block
// size.
TEST_P(Decoding, RunEndsAtEveryPlace) {
    if (std::strcmp(GetParam(), ICV_DECODER_GENERIC) == 0)
        GTEST_SKIP() << "the generic build is the reference";
    Bytes plain;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const auto pair = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t code;
            do code = icv::euc2uni_full_tbl[next(uint32_t(std::size(icv::euc2uni_full_tbl)))][0];
            while (code == icv::hangul::FILLER_CODE);
            plain.push_back(uint8_t(code >> 8));
            plain.push_back(uint8_t(code));
        }
    };
    const auto ascii = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) plain.push_back(uint8_t(0x20 + next(0x5F)));
    };
    ascii(70);
    pair(40);
    for (int word = 0; word < 16; ++word) {
        next(2) ? pair(1 + next(5)) : ascii(1 + next(6));
        plain.push_back(' ');
    }
    ascii(3);
    pair(33);
    const Module &generic = load_module(ICV_DECODER_GENERIC);
    const Bytes ends[] = {bytes("00"),    bytes("A4 D4 A4 A1 A4 BF A4 D4"),
                          bytes("A4 D4"), bytes("80 A1"),
                          bytes("B0 41"), bytes("A2 E8"),
                          bytes("B0 FF"), bytes("FF A1")};
    // A string-mode conversion: result, output and input left.
    const auto one_shot = [](const Module &mod, uint32_t flags, Bytes in) {
        Bytes out(2 * in.size() + 2);
        size_t in_left = in.size(), out_left = out.size();
        const size_t r = mod.iconvstr(reinterpret_cast<char *>(in.data()), &in_left,
                                      reinterpret_cast<char *>(out.data()), &out_left, int(flags));
        out.resize(out.size() - out_left);
        return std::make_tuple(r, hex_of(out), in_left);
    };
    for (size_t at = 0; at <= 140; ++at) {
        // Places inside a pair are skipped: the stop would change its reading.
        // Every run of high bytes in the text starts a character.
        size_t highs = 0;
        while (highs < at && plain[at - 1 - highs] >= 0x80) ++highs;
        if (highs % 2 == 1) continue;
        std::vector<Bytes> texts;
        for (const Bytes &end : ends) {
            Bytes t(plain.begin(), plain.begin() + ptrdiff_t(at));
            t.insert(t.end(), end.begin(), end.end());
            t.insert(t.end(), plain.begin() + ptrdiff_t(at), plain.end());
            texts.push_back(t);
        }
        Bytes cut(plain.begin(), plain.begin() + ptrdiff_t(at));
        cut.push_back(0xB0);
        texts.push_back(cut);
        for (const Bytes &t : texts) {
            for (uint32_t flags : {0u, STRFLAG_SKIP_NUL})
                ASSERT_EQ(one_shot(generic, flags, t), one_shot(m(), flags, t))
                    << "string mode, at " << at << ": " << hex_of(t);
            for (uint32_t flags : {kNone, kDiscard}) {
                const Outcome want = run_whole(generic, flags, t);
                ASSERT_TRUE(same_outcome(want, run_whole(m(), flags, t)))
                    << "at " << at << ": " << hex_of(t);
                for (size_t cap : {127, 128}) {
                    Feed feed;
                    feed.ends = {t.size()};
                    feed.cap = cap;
                    feed.check_stops = false;
                    ASSERT_TRUE(same_outcome(want, run_fed(m(), flags, t, feed)))
                        << "at " << at << ", room " << cap << ": " << hex_of(t);
                }
            }
        }
    }
}

// The make-up form, which opens with the filler, at every place of mixed text
// (short hangul and ASCII words): the kernels' mixed blocks must leave it to
// the loop wherever it falls, across the halves of a block too.
TEST_P(Decoding, MakeupFormInMixedTextAtEveryPlace) {
    if (std::strcmp(GetParam(), ICV_DECODER_GENERIC) == 0)
        GTEST_SKIP() << "the generic build is the reference";
    const Bytes syllables = bytes("B0 A1 B3 AA B4 D9 B6 F3 B8 B6 B9 D9 BB E7 BE C6");
    Bytes plain;
    for (int word = 0; word < 24; ++word) {
        for (int i = 0; i <= word % 3; ++i) {
            plain.push_back(syllables[size_t(2 * ((word + i) % 8))]);
            plain.push_back(syllables[size_t(2 * ((word + i) % 8) + 1)]);
        }
        plain.push_back(word % 4 == 0 ? 'a' : ' ');
    }
    // With a final consonant, so that the filler it opens with is its only
    // one.
    const Bytes makeup = bytes("A4 D4 A4 A1 A4 BF A4 A1");
    const Module &generic = load_module(ICV_DECODER_GENERIC);
    for (size_t at = 0; at <= plain.size(); ++at) {
        size_t highs = 0;
        while (highs < at && plain[at - 1 - highs] >= 0x80) ++highs;
        if (highs % 2 == 1) continue;  // inside a pair
        Bytes t(plain.begin(), plain.begin() + ptrdiff_t(at));
        t.insert(t.end(), makeup.begin(), makeup.end());
        t.insert(t.end(), plain.begin() + ptrdiff_t(at), plain.end());
        ASSERT_TRUE(same_outcome(run_whole(generic, kNone, t), run_whole(m(), kNone, t)))
            << "at " << at << ": " << hex_of(t);
    }
}

}  // namespace
