// Helpers shared by every encoding: turning a character's bytes into its inc,
// and reading an ASCII hex digit.
#ifndef ENCODING_COMMON_H
#define ENCODING_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

namespace icv {

// The inc of a multibyte character: its bytes read as one big-endian number.
inline uint32_t mb_to_inc(const unsigned char *mb, size_t len) {
    ICV_ASSERT(len <= 4);
    size_t ret_len = len;
    ICV_ASSERT(ret_len != 0);
    uint32_t inc = 0;
    for (size_t i = 0; i < len; ++i) inc = (inc << 8) | mb[i];
    return inc;
}

// The value of an ASCII hex digit (either case), or NOT_HEX_DIGIT.
inline int32_t ascii_hex_to_int(uint32_t ch) {
    if (ch >= 0x30 && ch <= 0x39) return int32_t(ch - 0x30);
    if (ch >= 0x41 && ch <= 0x46) return int32_t(ch - 0x37);
    if (ch >= 0x61 && ch <= 0x66) return int32_t(ch - 0x57);
    return NOT_HEX_DIGIT;
}

// Each encoding's own copies of the engine's replacement constants, as UCS-4
// values that are also the encoding's incs (all ASCII).
inline constexpr uint32_t ascii_non_id_chars[] = {'?'};
inline constexpr uint32_t ascii_non_id_prefix[4] = {'N', 'I', '-', '-'};
inline constexpr uint32_t ascii_illegal_prefix[4] = {'I', 'L', '-', '-'};

}  // namespace icv

#endif
