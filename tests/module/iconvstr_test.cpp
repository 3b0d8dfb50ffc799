// One-shot string conversion: open, one call in string mode, flush, close.
#include <cerrno>
#include <memory>

#include "support/rows.h"

namespace {

using namespace icv_test;

// The suite calls m().iconvstr directly. No descriptor appears here, so results are judged only by
// the return value, errno, the two lengths and the arrays.
class OneShot : public ModuleTest {};
ICV_FOR_BOTH_MODULES(OneShot);

// One call and its expected outcome. Both strings are in the tests' byte notation, where quoted
// text stands for characters, and are turned into bytes by ucs2 and bytes.
struct StrRow {
    std::string in;  // UCS-2BE input
    int flag;
    size_t outlen;    // output array length, or kAmple
    std::string out;  // EUC-KR output
    // On success, the number of input bytes in characters that EUC-KR cannot represent, so 00 E9
    // gives 2. Otherwise kFailed.
    size_t result;
    int err;  // errno on failure
    // Input bytes not consumed. A NUL that ends the string is not consumed either: 00 41 00 00 00
    // 42 leaves 4, the NUL and the character after it.
    size_t inleft;
};

// A flag of -1 sets every bit, yet D8 00 still becomes 3F rather than vanishing, because the
// discard bits are dropped. A terminating NUL writes nothing but still needs a free output byte:
// 00 41 00 00 succeeds with room for 2 and fails with room for 1.
const StrRow kOneShot[] = {
    // Only the two string bits of the flag reach the descriptor.
    {"00 41 D8 00 00 42", STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_DISCARD, kAmple, "41 3F 42", 0, 0, 0},
    {"00 41 D8 00 00 42", -1, kAmple, "41 3F 42", 0, 0, 0},
    {"00 41 D8 00 00 42", 0, kAmple, "41", kFailed, EILSEQ, 4},
    {"00 41 D8 00 00 42", BEHAV_ILLEGAL_DISCARD, kAmple, "41", kFailed, EILSEQ, 4},
    {"00 41 D8 00 00 42", BEHAV_ILLEGAL_HEX, kAmple, "41", kFailed, EILSEQ, 4},
    {"00 E9", BEHAV_NON_ID_DISCARD, kAmple, "3F", 2, 0, 0},
    {"00 E9", BEHAV_NON_ID_HEX, kAmple, "3F", 2, 0, 0},
    {"'IL--41'", BEHAV_ILLEGAL_RESTORE, kAmple, "'IL--41'", 0, 0, 0},
    {"'NI--41'", BEHAV_NON_ID_RESTORE, kAmple, "'NI--41'", 0, 0, 0},
    {"D8 00 00 00 00 41", STRFLAG_SUBSTITUTE, kAmple, "3F", 0, 0, 4},
    // A NUL ends the string successfully, unless it is skipped.
    {"00 41 00 00 00 42", 0, kAmple, "41", 0, 0, 4},
    {"00 41 00 00 00 42", STRFLAG_SKIP_NUL, kAmple, "41 42", 0, 0, 0},
    {"00 41 00 00 00 42", 0, 2, "41", 0, 0, 4},
    {"00 00", 0, kAmple, "", 0, 0, 2},
    {"00 00 D8 00", 0, kAmple, "", 0, 0, 4},
    {"00 00", STRFLAG_SKIP_NUL, kAmple, "", 0, 0, 0},
    {"00 00 00 00 00 41", STRFLAG_SKIP_NUL, kAmple, "41", 0, 0, 0},
    // With the room used up at the NUL, E2BIG.
    {"00 41 00 00", 0, 1, "41", kFailed, E2BIG, 2},
    {"00 41 00 00 00 42", 0, 1, "41", kFailed, E2BIG, 4},
    {"00 00", 0, 0, "", kFailed, E2BIG, 2},
    // A truncated last character: EINVAL, or "?" for the whole tail.
    {"00 41 00", 0, kAmple, "41", kFailed, EINVAL, 1},
    {"00 41 00", BEHAV_ILLEGAL_DISCARD, kAmple, "41", kFailed, EINVAL, 1},
    {"00 41 00", BEHAV_ILLEGAL_HEX, kAmple, "41", kFailed, EINVAL, 1},
    {"00 41 00", STRFLAG_SUBSTITUTE, kAmple, "41 3F", 0, 0, 0},
    {"00 41 00", STRFLAG_SKIP_NUL | STRFLAG_SUBSTITUTE, kAmple, "41 3F", 0, 0, 0},
    {"00 41 00", STRFLAG_SUBSTITUTE | BEHAV_ILLEGAL_HEX, kAmple, "41 3F", 0, 0, 0},
    {"00 41 00", STRFLAG_SUBSTITUTE, 2, "41 3F", 0, 0, 0},
    {"00 41 00", STRFLAG_SUBSTITUTE, 1, "41", kFailed, E2BIG, 1},
    {"00", STRFLAG_SUBSTITUTE, kAmple, "3F", 0, 0, 0},
    {"00 41 00 00 00", STRFLAG_SKIP_NUL, kAmple, "41", kFailed, EINVAL, 1},
    // Output too small: E2BIG at the first character that did not fit.
    {"00 41 AC 00", 0, 2, "41", kFailed, E2BIG, 2},
    {"00 41 AC 00", 0, 3, "41 B0 A1", 0, 0, 0},
    {"00 41", 0, 0, "", kFailed, E2BIG, 2},
    // Ordinary strings.
    {"", 0, kAmple, "", 0, 0, 0},
    {"", 0, 0, "", 0, 0, 0},
    {"FE FF 00 41", 0, kAmple, "41", 0, 0, 0},
    {"00 E9 00 41", 0, kAmple, "3F 41", 2, 0, 0},
    {"D5 5C AD 6D C5 B4", 0, kAmple, "C7 D1 B1 B9 BE EE", 0, 0, 0},
    // A NUL inside a long run of ASCII.
    {"'ABCDEFGHIJ' 00 00 'KLMNOPQRST'", 0, kAmple, "'ABCDEFGHIJ'", 0, 0, 22},
    {"'ABCDEFGHIJ' 00 00 'KLMNOPQRST'", STRFLAG_SKIP_NUL, kAmple, "'ABCDEFGHIJKLMNOPQRST'", 0, 0,
     0},
    {"'ABCDEFGHIJKLMNOPQRS' 00 00 'T'", 0, kAmple, "'ABCDEFGHIJKLMNOPQRS'", 0, 0, 4},
    {"'ABCDEFG' 00 00 'HIJKLMNOPQRST'", 0, kAmple, "'ABCDEFG'", 0, 0, 28},
    {"00 00 'ABCDEFGHIJKLMNOPQRST'", 0, kAmple, "", 0, 0, 42},
};

TEST_P(OneShot, Outcomes) {
    for (const StrRow &r : kOneShot) {
        const Bytes in = ucs2(r.in);
        const Bytes out = bytes(r.out);
        // Ample room is the expected size plus some slack, so output that is too long shows up as
        // a mismatch instead of as E2BIG.
        const size_t outlen = r.outlen == kAmple ? out.size() + kSlack : r.outlen;
        SCOPED_TRACE(::testing::Message()
                     << "input [" << hex_of(in) << "] flag " << r.flag << " outlen " << outlen);
        // Each array is exactly as long as the length passed with it, so a memory checker can
        // catch an access one byte past the end. Zero lengths are fine, as new char[0] gives a
        // valid pointer that must not be read through.
        std::unique_ptr<char[]> in_array(new char[in.size()]);
        std::copy(in.begin(), in.end(), in_array.get());
        std::unique_ptr<char[]> out_array(new char[outlen]);
        char *const in_ptr = in_array.get();
        char *const out_ptr = out_array.get();
        char *in_arg = in_ptr;
        char *out_arg = out_ptr;
        size_t inlen = in.size();
        // Passed by address: it goes in as the room available and comes back as the room left, so
        // the bytes written are outlen minus left.
        size_t left = outlen;
        errno = kErrnoBefore;
        const size_t result = m().iconvstr(in_arg, &inlen, out_arg, &left, r.flag);
        // errno is saved at once, before the checks below can run library code that changes it.
        // Successful rows expect 0, so success has to clear the value set before the call.
        const int err = errno;
        EXPECT_EQ(in_arg, in_ptr);
        EXPECT_EQ(out_arg, out_ptr);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(err, r.result == kFailed ? r.err : 0) << "errno";
        EXPECT_EQ(inlen, r.inleft) << "input length left";
        // This has to stop the test. If left were larger than outlen, the unsigned subtraction
        // below would wrap round and the comparison would read far outside the array.
        ASSERT_LE(left, outlen);
        EXPECT_EQ(hex_of(Bytes(out_ptr, out_ptr + (outlen - left))), hex_of(out));
        EXPECT_EQ(hex_of(Bytes(in_ptr, in_ptr + in.size())), hex_of(in))
            << "the input array was written";
    }
}

}  // namespace
