// Recognises input that is probably not UCS-2BE from its first bytes:
// little-endian UCS-2 (with or without a byte-order mark) and UTF-8.
#ifndef ICV_CONVERTER_SNIFF_H
#define ICV_CONVERTER_SNIFF_H

#include <cstddef>

namespace icv {

// LittleEndianLatin: most characters have a zero second byte; LittleEndian:
// the text reads as Korean or Latin text only with its bytes swapped.
enum class InputGuess { Fine, LittleEndianMark, LittleEndianLatin, LittleEndian, Utf8 };

// Looks at the start of an input (up to the first few KiB are used).
InputGuess guess_input(const unsigned char *p, size_t n);

}  // namespace icv

#endif
