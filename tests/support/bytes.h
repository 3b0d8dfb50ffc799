// The byte notation of the test tables, and building blocks for inputs.
//
// A string of pairs of hex digits (spaces ignored) and 'text' for ASCII
// characters. bytes() reads 'text' as one byte per character (EUC-KR output);
// ucs2() as one UCS-2BE code unit per character, 00 xx. Hex digits are raw
// bytes in both.
#ifndef ICV_TESTS_SUPPORT_BYTES_H
#define ICV_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace icv_test {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view notation);
Bytes ucs2(std::string_view notation);
// Bytes as the notation writes them: "41 B0 A1", empty for none.
std::string hex_of(const Bytes &b);
// UCS-2BE bytes of a list of code units.
Bytes units(const std::vector<uint16_t> &list);
// Wide characters as 4 bytes each in the host's byte order.
Bytes wide(std::initializer_list<uint32_t> chars);
Bytes repeat(uint8_t byte, size_t count);
Bytes cat(std::initializer_list<Bytes> parts);

}  // namespace icv_test

#endif
