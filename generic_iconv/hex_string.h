// The hex replacement string: what a character becomes under a hex policy,
// and what restoring reads back as the raw bytes it names. One group per byte
// of the character: a prefix of four characters ("IL--" for illegal input,
// "NI--" for a non-identical character), then the byte's high and low digit
// in upper case, so that the illegal bytes D8 00 become "IL--D8IL--00".
// Digits of either case are read back.
//
// The characters are given as UCS-4 values, which are also their ASCII
// codes: the engine takes them through the target's slots, icv writes them
// as text. Nothing here depends on the rest of the engine.
#ifndef GENERIC_ICONV_HEX_STRING_H
#define GENERIC_ICONV_HEX_STRING_H

#include <stddef.h>
#include <stdint.h>

namespace icv {

inline constexpr size_t HEX_PREFIX_LEN = 4;
// Characters in the group of one byte: the prefix and two digits.
inline constexpr size_t HEX_GROUP_LEN = HEX_PREFIX_LEN + 2;

inline constexpr uint32_t HEX_ILLEGAL_PREFIX[HEX_PREFIX_LEN] = {'I', 'L', '-', '-'};
inline constexpr uint32_t HEX_NON_ID_PREFIX[HEX_PREFIX_LEN] = {'N', 'I', '-', '-'};

// What hex_digit_value (and an encoding's hex_to_int) gives for a character
// that is no hex digit.
enum { NOT_HEX_DIGIT = -1 };

// The digit written for v (0 to 15).
constexpr uint32_t hex_digit(unsigned v) {
    return uint32_t("0123456789ABCDEF"[v & 0xF]);
}

// The value of the digit ch, of either case, or NOT_HEX_DIGIT.
constexpr int32_t hex_digit_value(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return int32_t(ch - '0');
    if (ch >= 'A' && ch <= 'F') return int32_t(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return int32_t(ch - 'a' + 10);
    return NOT_HEX_DIGIT;
}

// The byte a group names by the values of its two digits.
constexpr uint8_t hex_group_byte(int32_t high, int32_t low) {
    return uint8_t(high << 4 | low);
}

// Writes the hex string of bytes[0, n) to out[0, HEX_GROUP_LEN * n) and
// returns its length. prefix holds the prefix's four characters and digit(v)
// gives the digit for v, both in the form out takes (text, or a code set's
// own numbers for the characters, worked out once by the caller).
template <class T, class Digit>
inline size_t write_hex_string(T *out, const T *prefix, const unsigned char *bytes, size_t n,
                               Digit digit) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < HEX_PREFIX_LEN; ++j) out[k++] = prefix[j];
        out[k++] = digit(unsigned(bytes[i]) >> 4);
        out[k++] = digit(unsigned(bytes[i]) & 0xF);
    }
    return k;
}

}  // namespace icv

#endif
