// Helpers shared by every encoding: turning a character's bytes into its inc,
// and the replacement character of an encoding whose incs of ASCII are its
// codes.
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

// The replacement character, as a UCS-4 value that is also the encoding's
// inc (ASCII). The hex string's prefixes and digits are those of
// hex_string.h (HEX_NON_ID_PREFIX, HEX_ILLEGAL_PREFIX, hex_digit_value),
// whose values are such incs too.
inline constexpr uint32_t ascii_non_id_chars[] = {'?'};

}  // namespace icv

#endif
