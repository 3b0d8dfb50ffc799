// The scalar steps shared by the kernels: the kernels' index and one
// character through it.
#ifndef ENCODING_EUCKR_KERNEL_SCALAR_H
#define ENCODING_EUCKR_KERNEL_SCALAR_H

#include <string.h>

#include <array>
#include <bit>

#include "encodings/KS_X_1001.h"
#include "encodings/EUC-KR_kernels.h"

namespace icv::euckr::kernel {

// The index laid out for the kernels, derived at compile time from
// ksx1001::uni2euc_index: a character's two UCS-2BE bytes loaded as one native 16-bit
// value select its entry, and the entry, stored as a native 16-bit value,
// puts the code's bytes in output order: lead then trail byte, or the
// one-byte code then a zero byte. 0 means the character is not plain. Bit 15
// is set exactly for two-byte codes, whose lead byte is 0xA1 or above.
constexpr uint16_t native_of_bytes(uint32_t first, uint32_t second) {
    return std::endian::native == std::endian::little ? uint16_t(first | second << 8)
                                                      : uint16_t(first << 8 | second);
}
constexpr std::array<uint16_t, 0x10000> make_run_index() {
    std::array<uint16_t, 0x10000> index{};
    for (uint32_t u = 1; u < 0x10000; ++u) {
        const uint32_t code = ksx1001::uni2euc_index[u];
        if (code == 0) continue;
        const uint16_t entry =
            code > 0xFF ? native_of_bytes(code >> 8, code & 0xFF) : native_of_bytes(code, 0);
        index[native_of_bytes(u >> 8, u & 0xFF)] = entry;
    }
    return index;
}
inline constexpr std::array<uint16_t, 0x10000> run_index = make_run_index();

// The entry of the UCS-2BE character at p.
inline uint32_t entry_at(const unsigned char *p) {
    uint16_t key;
    memcpy(&key, p, sizeof key);
    return run_index[key];
}

// The length of the code of a nonzero entry.
inline size_t code_length(uint32_t entry) {
    return 1 + (entry >> 15);
}

// Writes the code of a nonzero entry and returns its length, touching only the
// code's own bytes (no branch: text that mixes hangul and spaces would
// mispredict one on nearly every word).
inline size_t put_code(unsigned char *out, uint32_t entry) {
    const size_t n = code_length(entry);
    const uint16_t e = uint16_t(entry);
    unsigned char bytes[2];
    memcpy(bytes, &e, sizeof e);
    out[0] = bytes[0];
    out[n - 1] = bytes[n - 1];
    return n;
}

// Writes the code of a nonzero entry in one 16-bit store, which for a one-byte
// code also writes the byte after it: only for a code that another code
// follows.
inline size_t put_code_then_more(unsigned char *out, uint32_t entry) {
    const uint16_t e = uint16_t(entry);
    memcpy(out, &e, sizeof e);
    return code_length(entry);
}

}  // namespace icv::euckr::kernel

#endif
