// The scalar kernel: one index probe per character, each code written one
// character late, when the next character is known to be plain, so that one
// 16-bit store serves every code.
//
// Stretches of ASCII go through a wide path: sixteen characters per step in
// four 64-bit words, packed with shifts into two 8-byte stores. Every sixteen
// characters the character path looks at the next sixteen with one mask test
// and enters the wide path only when they are all ASCII; the wide path leaves
// at the first block that is not. Korean text seldom has sixteen ASCII
// characters in a row, so the test is almost never taken and does not
// mispredict (entering at every ASCII word made such text 1.4 times slower).
#include <string.h>

#include "encodings/EUC-KR_kernel_scalar.h"

namespace icv::euckr {
namespace {

// Each 16-bit lane of a little-endian 64-bit load of four UCS-2BE characters
// holds the high byte in bits 0-7 and the low byte in bits 8-15.
constexpr uint64_t NOT_ASCII_BITS = 0x80FF80FF80FF80FFu;
constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
constexpr uint64_t BYTE_TOPS = 0x8080808080808080u;
constexpr ptrdiff_t BLOCK = 32;  // bytes of input: sixteen characters

uint64_t load64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Whether the sixteen characters at p are all ASCII (NUL included).
bool ascii_block(const unsigned char *p) {
    if constexpr (std::endian::native != std::endian::little) return false;
    return ((load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)) & NOT_ASCII_BITS) == 0;
}

// The eight ASCII characters of two words whose lanes are all ASCII, in
// order, one per byte: the two words interleaved (c0 c4 c1 c5 c2 c6 c3 c7),
// then bytes 1 and 2 and bytes 5 and 6 swapped, then bytes 2-3 and 4-5.
uint64_t pack8(uint64_t first, uint64_t second) {
    uint64_t v = first >> 8 | second;
    uint64_t t = (v ^ v >> 8) & 0x0000FF000000FF00u;
    v ^= t ^ t << 8;
    t = (v ^ v >> 16) & 0x00000000FFFF0000u;
    return v ^ t ^ t << 16;
}

// The sixteen characters at in packed into lo and hi; returns nonzero when
// one of them is not ASCII or is NUL.
inline uint64_t pack16(const unsigned char *in, uint64_t &lo, uint64_t &hi) {
    const uint64_t a = load64(in), b = load64(in + 8), c = load64(in + 16), d = load64(in + 24);
    lo = pack8(a, b);
    hi = pack8(c, d);
    // With every byte below 0x80, subtracting one from each sets a top bit
    // exactly when some byte is zero.
    return ((a | b | c | d) & NOT_ASCII_BITS) | (((lo - BYTE_ONES) | (hi - BYTE_ONES)) & BYTE_TOPS);
}

inline void store64(unsigned char *p, uint64_t v) {
    memcpy(p, &v, sizeof v);
}

// Converts blocks of sixteen characters while each block is all ASCII without
// NUL and fits, two blocks per turn; returns where it stopped (at a block
// boundary). Kept out of line, so that the character path's registers are not
// shared with it.
__attribute__((noinline)) run_end ascii_blocks(const unsigned char *in, const unsigned char *in_end,
                                               unsigned char *out, unsigned char *out_end) {
    const size_t in_blocks = size_t(in_end - in) / BLOCK;
    const size_t out_blocks = size_t(out_end - out) / (BLOCK / 2);
    size_t blocks = in_blocks < out_blocks ? in_blocks : out_blocks;
    uint64_t l0, h0, l1, h1;
    for (; blocks >= 2; blocks -= 2) {
        if ((pack16(in, l0, h0) | pack16(in + BLOCK, l1, h1)) != 0) break;
        store64(out, l0);
        store64(out + 8, h0);
        store64(out + 16, l1);
        store64(out + 24, h1);
        in += 2 * BLOCK;
        out += BLOCK;
    }
    if (blocks != 0 && pack16(in, l0, h0) == 0) {
        store64(out, l0);
        store64(out + 8, h0);
        in += BLOCK;
        out += BLOCK / 2;
    }
    return {in, out};
}

// Converts the pending code and the next four characters when they are all
// plain, leaving the fourth pending; there must be room for the pending code and
// four more. Otherwise stops at the first that is not plain, with the code
// before it pending.
inline bool step4(const unsigned char *&in, unsigned char *&out, uint32_t &pending) {
    using namespace kernel;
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

}  // namespace

run_end ucs2be_to_euckr_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end) {
    using namespace kernel;
    for (;;) {
        if (in == in_end) return {in, out};
        // The pending code: read, plain, known to fit, not yet written.
        uint32_t pending = entry_at(in);
        if (pending == 0 || size_t(out_end - out) < code_length(pending)) return {in, out};
        in += 2;
        // Sixteen characters per turn while there is room for the pending
        // code and sixteen more, so that no code needs a room check, and the
        // sixteen characters after them are there to be looked at.
        while (in_end - in >= 32 + BLOCK && out_end - out >= 34) {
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
        // The step loop left room for the pending code.
        out += put_code(out, pending);
        const run_end r = ascii_blocks(in, in_end, out, out_end);
        in = r.in;
        out = r.out;
    }
}

}  // namespace icv::euckr
