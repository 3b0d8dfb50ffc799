// The conversion call: what moves and when, the output written all or nothing,
// the stop conditions, errno and the result.
#include <cerrno>

#include "support/rows.h"

namespace {

using namespace icv_test;

class Driver : public ModuleTest {};
ICV_FOR_BOTH_MODULES(Driver);

const Row kCallProtocol[] = {
    // Empty input: nothing moves, result 0, also without output room.
    {"", 0, kAmple, "", 0, 0, 0},
    {"", 0, 0, "", 0, 0, 0},
    // Input but no output room: E2BIG before anything is read.
    {"00 41", 0, 0, "", kFailed, E2BIG, 2},
    {"FE FF", 0, 0, "", kFailed, E2BIG, 2},
    {"D8 00", 0, 0, "", kFailed, E2BIG, 2},
    // The output fills up with input left.
    {"00 41 00 42", 0, 1, "41", kFailed, E2BIG, 2},
    {"00 41 AC 00 00 42", 0, 3, "41 B0 A1", kFailed, E2BIG, 2},
    // A character whose output does not fit is not written in part.
    {"AC 00", 0, 1, "", kFailed, E2BIG, 2},
    {"AC 00", 0, 2, "B0 A1", 0, 0, 0},
    {"00 41 AC 00", 0, 2, "41", kFailed, E2BIG, 2},
    {"00 E9 AC 00", 0, 2, "3F", kFailed, E2BIG, 2},
    // Full output with only a byte-order mark left is still E2BIG.
    {"00 41 FE FF", 0, 1, "41", kFailed, E2BIG, 2},
    {"00 41 FE FF", 0, 2, "41", 0, 0, 0},
    {"00 41 FE FF FE FF", 0, 1, "41", kFailed, E2BIG, 4},
    {"FE FF FE FF", 0, kAmple, "", 0, 0, 0},
    // NUL outside string mode is written, with or without STRFLAG_SKIP_NUL.
    {"00 00", 0, kAmple, "00", 0, 0, 0},
    {"AC 00 00 00 00 41", 0, kAmple, "B0 A1 00 41", 0, 0, 0},
    {"00 41 00 00 00 42", STRFLAG_SKIP_NUL, kAmple, "41 00 42", 0, 0, 0},
    // Illegal input stops the call at the character; text before it is written.
    {"00 41 D8 00 00 42", 0, kAmple, "41", kFailed, EILSEQ, 4},
    {"D8 00", 0, kAmple, "", kFailed, EILSEQ, 2},
    // A streaming call that ends inside a character.
    {"00 41 00", 0, kAmple, "41", kFailed, EINVAL, 1},
    {"00", 0, kAmple, "", kFailed, EINVAL, 1},
    {"AC 00 D5", 0, kAmple, "B0 A1", kFailed, EINVAL, 1},
    // Non-identical characters: "?" and two bytes counted each.
    {"00 E9 00 E9", 0, kAmple, "3F 3F", 4, 0, 0},
    {"AC 00 00 E9 D5 5C", 0, kAmple, "B0 A1 3F C7 D1", 2, 0, 0},
    // Ordinary text.
    {"00 41", 0, kAmple, "41", 0, 0, 0},
    {"D5 5C AD 6D C5 B4", 0, kAmple, "C7 D1 B1 B9 BE EE", 0, 0, 0},
    {"00 48 00 69 00 20 D5 5C 00 21", 0, kAmple, "48 69 20 C7 D1 21", 0, 0, 0},
    // Long runs of ASCII with other characters between them.
    {"'ABCDEFGHIJKLMNOPQRSTU' AC 00 'VWXYZ0123456789' 00 E9 'abcdefghi'", 0, kAmple,
     "'ABCDEFGHIJKLMNOPQRSTU' B0 A1 'VWXYZ0123456789' 3F 'abcdefghi'", 2, 0, 0},
    {"'ABCDEFGHIJKLMNOPQRSTU' 00 00 'VWXYZ0123456789' FE FF 'abcdefghi'", 0, kAmple,
     "'ABCDEFGHIJKLMNOPQRSTU' 00 'VWXYZ0123456789abcdefghi'", 0, 0, 0},
    {"'ABCDEFGHIJKLMNOP' 01 01 'QRSTUVWXYZ'", 0, kAmple, "'ABCDEFGHIJKLMNOP' 3F 'QRSTUVWXYZ'", 2, 0,
     0},
    {"'ABCDEFGHIJKLMNOP' 00 80 'QRSTUVWXYZ'", 0, kAmple, "'ABCDEFGHIJKLMNOP' 3F 'QRSTUVWXYZ'", 2, 0,
     0},
    {"'ABCDEFGHIJKLMNO' DC 00 'QRSTUVWXYZ'", 0, kAmple, "'ABCDEFGHIJKLMNO'", kFailed, EILSEQ, 22},
};

TEST_P(Driver, CallProtocol) {
    for (const Row &row : kCallProtocol) check_row(m(), row);
}

// A bad unit at every position of a buffer: the call stops right before it,
// having written the output of everything before it; with a policy, the
// replacement stands exactly in its place.
TEST_P(Driver, IllegalUnitAtEveryPosition) {
    struct Base {
        uint16_t unit;
        Bytes out;
        size_t non_id;
    };
    const Base bases[] = {{0x0041, {0x41}, 0}, {0xAC00, {0xB0, 0xA1}, 0}, {0x00E9, {0x3F}, 2}};
    const uint16_t bad_units[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};
    for (const Base &base : bases) {
        for (uint16_t bad : bad_units) {
            const Bytes bad_hex = bytes("'IL--" + hex_of(Bytes{uint8_t(bad >> 8)}) + "IL--" +
                                        hex_of(Bytes{uint8_t(bad)}) + "'");
            // Lengths around the eight-character runs that a fast path may take.
            for (size_t n : {1, 2, 3, 4, 5, 6, 8, 9, 17}) {
                for (size_t i = 0; i < n; ++i) {
                    Bytes in;
                    Bytes before, after;
                    for (size_t k = 0; k < n; ++k) {
                        const uint16_t u = k == i ? bad : base.unit;
                        in.push_back(uint8_t(u >> 8));
                        in.push_back(uint8_t(u));
                        if (k < i) before.insert(before.end(), base.out.begin(), base.out.end());
                        if (k > i) after.insert(after.end(), base.out.begin(), base.out.end());
                    }
                    const size_t counted = (n - 1) * base.non_id;
                    // Splits and output sizes for one bad unit; the others in one call.
                    const Coverage cov = bad == 0xD800 ? Coverage::kFull : Coverage::kWhole;
                    check_case(m(), {in, 0, kAmple, before, kFailed, EILSEQ, 2 * (n - i)}, cov);
                    check_case(
                        m(),
                        {in, BEHAV_ILLEGAL_DISCARD, kAmple, cat({before, after}), counted, 0, 0},
                        cov);
                    check_case(m(),
                               {in, STRFLAG_SUBSTITUTE, kAmple, cat({before, {0x3F}, after}),
                                counted, 0, 0},
                               cov);
                    check_case(m(),
                               {in, BEHAV_ILLEGAL_HEX, kAmple, cat({before, bad_hex, after}),
                                counted, 0, 0},
                               cov);
                }
            }
        }
    }
}

// A truncated last character after any number of whole ones: EINVAL with the
// one byte left, whatever the flags.
TEST_P(Driver, TruncatedTailAfterEveryLength) {
    const uint32_t flag_words[] = {0, BEHAV_ILLEGAL_DISCARD, STRFLAG_SUBSTITUTE, BEHAV_ILLEGAL_HEX,
                                   BEHAV_NON_ID_DISCARD | BEHAV_NON_ID_HEX};
    for (uint32_t flags : flag_words) {
        for (size_t n = 0; n <= 5; ++n) {
            Bytes in, out;
            for (size_t k = 0; k < n; ++k) {
                in.insert(in.end(), {0xAC, 0x00});
                out.insert(out.end(), {0xB0, 0xA1});
            }
            for (uint8_t last : {0x00, 0xAC, 0xD8, 0xFF}) {
                Bytes odd = in;
                odd.push_back(last);
                check_case(m(), {odd, flags, kAmple, out, kFailed, EINVAL, 1});
            }
        }
    }
}

TEST_P(Driver, NullDescriptorIsEbadf) {
    char in[] = {0x00, 0x41};
    char out[4];
    char *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    errno = 0;
    EXPECT_EQ(m().iconv(nullptr, &ip, &il, &op, &ol), kFailed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ip, in);
    EXPECT_EQ(il, sizeof in);
    EXPECT_EQ(op, out);
    EXPECT_EQ(ol, sizeof out);

    // Resets too, with and without an output buffer.
    const Call with_buffer = reset(m(), nullptr, 4);
    EXPECT_EQ(with_buffer.result, kFailed);
    EXPECT_EQ(with_buffer.err, EBADF);
    EXPECT_EQ(with_buffer.out_left, 4u);
    const Call without = reset_without_buffer(m(), nullptr);
    EXPECT_EQ(without.result, kFailed);
    EXPECT_EQ(without.err, EBADF);
}

// error and non_id_count belong to one call: the next call starts with both
// cleared, and errno is 0 after every successful call.
TEST_P(Driver, ErrorAndCountDoNotOutliveTheCall) {
    Descriptor d(m(), 0);
    Call c = convert(m(), d.get(), ucs2("00 E9 D8 00"), 8);
    EXPECT_EQ(c.result, kFailed);
    EXPECT_EQ(c.err, EILSEQ);
    EXPECT_EQ(d->error, EILSEQ) << "a failed call leaves its code in error";

    c = convert(m(), d.get(), ucs2(""), 8);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(d->error, 0);
    EXPECT_EQ(d->non_id_count, 0u);

    c = convert(m(), d.get(), ucs2("00 E9"), 8);
    EXPECT_EQ(c.result, 2u);
    c = convert(m(), d.get(), ucs2("00 41"), 8);
    EXPECT_EQ(c.result, 0u) << "non_id_count was carried over from the previous call";
    EXPECT_EQ(c.err, 0);

    c = convert(m(), d.get(), ucs2("00 41 00"), 8);
    EXPECT_EQ(c.err, EINVAL);
    c = convert(m(), d.get(), ucs2("00 E9 00 41"), 1);
    EXPECT_EQ(c.err, E2BIG);
    EXPECT_EQ(d->error, E2BIG);
    c = convert(m(), d.get(), ucs2("00 41"), 0);
    EXPECT_EQ(c.err, E2BIG) << "no room at entry";
    EXPECT_EQ(d->error, E2BIG);
    c = convert(m(), d.get(), ucs2("00 41"), 1);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.err, 0);
}

// Descriptors are independent: what one holds or fails with does not reach
// another.
TEST_P(Driver, DescriptorsAreIndependent) {
    Descriptor a(m(), BEHAV_ILLEGAL_RESTORE);
    Descriptor b(m(), BEHAV_ILLEGAL_RESTORE);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->from_enc_udata, b->from_enc_udata);
    Call c = convert(m(), a.get(), ucs2("'IL-'"), 8);
    EXPECT_EQ(c.result, 0u);
    c = convert(m(), b.get(), ucs2("D8 00"), 8);
    EXPECT_EQ(c.err, EILSEQ);
    c = convert(m(), b.get(), ucs2("'-41'"), 8);
    EXPECT_EQ(hex_of(c.out), "2D 34 31") << "b continued a's held group";
    c = convert(m(), a.get(), ucs2("'-41'"), 8);
    EXPECT_EQ(hex_of(c.out), "41");
}

}  // namespace
