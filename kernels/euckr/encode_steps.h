// The scalar steps shared by the kernels: the kernels' index, one character
// through it, and the character path of the scalar and SSE2 kernels.
#ifndef KERNELS_EUCKR_ENCODE_STEPS_H
#define KERNELS_EUCKR_ENCODE_STEPS_H

#include <string.h>

#include <array>
#include <bit>

#include "encodings/KS_X_1001.h"
#include "kernels/euckr/encode.h"

namespace icv::kernels::encode {

// The index laid out for the kernels, derived at compile time from
// ksx1001::uni2euc_index: a character's two UCS-2BE bytes loaded as one native 16-bit
// value select its entry, and the entry, stored as a native 16-bit value,
// puts the code's bytes in output order: lead then trail byte, or the
// one-byte code then a zero byte. 0 means the character is not plain. Bit 15
// is set exactly for two-byte codes, whose lead byte is 0xA1 or above. The
// EUC-KR slot keeps uni2euc_index, by code point: reading this one instead
// (one index for both) made the generic module 10 % slower on mixed text, in
// paired runs of icv_bench (bench/README.md).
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

// The index entries of the four characters at p, in order, one per 16-bit
// lane: how the vector kernels fill a register with lookups (ordinary loads
// joined this way beat gathers).
inline int64_t four_entries(const unsigned char *p) {
    return int64_t(uint64_t(entry_at(p)) | uint64_t(entry_at(p + 2)) << 16 |
                   uint64_t(entry_at(p + 4)) << 32 | uint64_t(entry_at(p + 6)) << 48);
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

// Input bytes of one block of the ASCII paths: sixteen characters.
inline constexpr ptrdiff_t ASCII_BLOCK = 32;

inline uint64_t load64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Each 16-bit lane of a little-endian 64-bit load of four UCS-2BE characters
// holds the high byte in bits 0-7 and the low byte in bits 8-15: a lane with
// one of these bits set is not ASCII.
inline constexpr uint64_t NOT_ASCII_BITS = 0x80FF80FF80FF80FFu;

// Whether the sixteen characters at p are all ASCII (NUL included).
inline bool ascii_block(const unsigned char *p) {
    if constexpr (std::endian::native != std::endian::little) return false;
    return ((load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) & NOT_ASCII_BITS) == 0;
}

// Converts the pending code and the next four characters when they are all
// plain, leaving the fourth pending; there must be room for the pending code and
// four more. Otherwise stops at the first that is not plain, with the code
// before it pending.
inline bool step4(const unsigned char *&in, unsigned char *&out, uint32_t &pending) {
    const uint32_t e0 = entry_at(in);
    if (e0 == 0) return false;
    out += put_code_then_more(out, pending);
    const uint32_t e1 = entry_at(in + 2);
    if (e1 == 0) {
        pending = e0;
        in += 2;
        return false;
    }
    out += put_code_then_more(out, e0);
    const uint32_t e2 = entry_at(in + 4);
    if (e2 == 0) {
        pending = e1;
        in += 4;
        return false;
    }
    out += put_code_then_more(out, e1);
    const uint32_t e3 = entry_at(in + 6);
    if (e3 == 0) {
        pending = e2;
        in += 6;
        return false;
    }
    out += put_code_then_more(out, e2);
    pending = e3;
    in += 8;
    return true;
}

// The character path: one index probe per character, each code written one
// character late, when the next character is known to be plain, so that one
// 16-bit store serves every code.
//
// Every sixteen characters it looks at the next sixteen with one mask test,
// and only when they are all ASCII hands over to ascii_blocks, which converts
// whole blocks of sixteen ASCII characters without NUL while they fit and
// returns where it stopped; the byte before its in is readable. Korean text
// seldom has sixteen ASCII characters in a row, so the test is almost never
// taken and does not mispredict (entering at every ASCII word made such text
// 1.4 times slower).
template <run_kernel ascii_blocks>
run_end table_run(const unsigned char *in, const unsigned char *in_end, unsigned char *out,
                  unsigned char *out_end) {
    for (;;) {
        if (in == in_end) return {in, out};
        // The pending code: read, plain, known to fit, not yet written.
        uint32_t pending = entry_at(in);
        if (pending == 0 || size_t(out_end - out) < code_length(pending)) return {in, out};
        in += 2;
        // Sixteen characters per turn while there is room for the pending
        // code and sixteen more, so that no code needs a room check, and the
        // sixteen characters after them are there to be looked at.
        while (in_end - in >= 32 + ASCII_BLOCK && out_end - out >= 34) {
            if (!step4(in, out, pending) || !step4(in, out, pending) || !step4(in, out, pending) ||
                !step4(in, out, pending))
                goto flush;
            if (ascii_block(in)) goto wide;
        }
        while (in_end - in >= 8 && out_end - out >= 10)
            if (!step4(in, out, pending)) goto flush;
        // Near the end of either buffer: one character at a time, each taken
        // on only when it fits after the pending code.
        while (in != in_end) {
            const uint32_t e = entry_at(in);
            if (e == 0 || size_t(out_end - out) < code_length(pending) + code_length(e)) break;
            out += put_code_then_more(out, pending);
            pending = e;
            in += 2;
        }
    flush:
        out += put_code(out, pending);
        return {in, out};
    wide:
        // The step loop left room for the pending code, and the byte before
        // in belongs to a character it converted.
        out += put_code(out, pending);
        const run_end r = ascii_blocks(in, in_end, out, out_end);
        in = r.in;
        out = r.out;
    }
}

}  // namespace icv::kernels::encode

#endif
