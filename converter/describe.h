// Text helpers for the converter's messages: a character as UTF-8 when it is
// safe to print, bytes in hex, sizes for humans.
#ifndef ICV_CONVERTER_DESCRIBE_H
#define ICV_CONVERTER_DESCRIBE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "encodings/EUC-KR_decoding.h"
#include "generic_iconv/hex_string.h"

namespace icv {

// "U+00E9", "U+1F600".
std::string code_point_name(char32_t c);

// The character as UTF-8 in double quotes, or an empty string for characters
// that would disturb a terminal or cannot be printed (controls, format and
// bidirectional marks, surrogate halves, noncharacters).
std::string quoted_char(char32_t c);

// "D8 00" for the given bytes.
std::string hex_bytes(const unsigned char *p, size_t n);

// The hex replacement string the module writes for the given bytes, as text;
// prefix HEX_ILLEGAL_PREFIX or HEX_NON_ID_PREFIX: "IL--D8IL--00".
std::string hex_string(const uint32_t *prefix, const unsigned char *p, size_t n);

// "12.3 MiB".
std::string human_size(double bytes);

// The UCS-2BE unit at p.
inline uint32_t be16(const char *p) {
    return uint32_t(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1]);
}

// The length of the illegal EUC-KR input at p, as the decoding module reads
// it: a byte of 0x80 and up before an ASCII byte is illegal alone (the ASCII
// byte is a character of its own), and so are 0x80 and 0xFF, which begin no
// character (also as the last byte of the input, where p[1] is not read); any
// other illegal pair both bytes.
inline size_t euckr_illegal_length(const char *p) {
    const auto first = static_cast<unsigned char>(p[0]);
    // A last 0x80 or 0xFF: the byte after it is not read.
    if (euckr::begins_no_character(first)) return 1;
    return euckr::read_length(first, static_cast<unsigned char>(p[1]));
}

constexpr bool is_high_surrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool is_low_surrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
constexpr char32_t combine_surrogates(uint32_t hi, uint32_t lo) {
    return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
}

}  // namespace icv

#endif
