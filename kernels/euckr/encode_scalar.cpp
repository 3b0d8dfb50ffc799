// The scalar kernel: the shared character path (encode_steps.h),
// with stretches of ASCII sixteen characters per step in four 64-bit words,
// packed with shifts into two 8-byte stores.
#include <string.h>

#include "kernels/euckr/encode_steps.h"

namespace icv::kernels {
namespace {

using encode::ASCII_BLOCK;
using encode::load64;
using encode::NOT_ASCII_BITS;

constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
constexpr uint64_t BYTE_TOPS = 0x8080808080808080u;

// The four ASCII characters of the word at p, all of whose lanes are ASCII,
// in order, in the high half of the result. Or-ing in the word one byte
// earlier pairs the low bytes (the byte before p only lands in a byte that is
// masked off), and one shift joins the pairs.
inline uint64_t pack4_high(const unsigned char *p) {
    const uint64_t pairs = (load64(p) | load64(p - 1)) & 0xFFFF0000FFFF0000u;
    return pairs | pairs << 16;
}

// The eight ASCII characters at p, in order, one per byte.
inline uint64_t pack8(const unsigned char *p) {
    return pack4_high(p) >> 32 | (pack4_high(p + 8) & 0xFFFFFFFF00000000u);
}

// The sixteen characters at in packed into lo and hi; returns nonzero when
// one of them is not ASCII or is NUL. The byte before in must be readable.
inline uint64_t pack16(const unsigned char *in, uint64_t &lo, uint64_t &hi) {
    const uint64_t a = load64(in), b = load64(in + 8), c = load64(in + 16), d = load64(in + 24);
    lo = pack8(in);
    hi = pack8(in + 16);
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
// shared with it. The byte before in must be readable.
__attribute__((noinline)) run_end ascii_blocks(const unsigned char *in, const unsigned char *in_end,
                                               unsigned char *out, unsigned char *out_end) {
    const size_t in_blocks = size_t(in_end - in) / ASCII_BLOCK;
    const size_t out_blocks = size_t(out_end - out) / (ASCII_BLOCK / 2);
    size_t blocks = in_blocks < out_blocks ? in_blocks : out_blocks;
    uint64_t l0, h0, l1, h1;
    for (; blocks >= 2; blocks -= 2) {
        if ((pack16(in, l0, h0) | pack16(in + ASCII_BLOCK, l1, h1)) != 0) break;
        store64(out, l0);
        store64(out + 8, h0);
        store64(out + 16, l1);
        store64(out + 24, h1);
        in += 2 * ASCII_BLOCK;
        out += ASCII_BLOCK;
    }
    if (blocks != 0 && pack16(in, l0, h0) == 0) {
        store64(out, l0);
        store64(out + 8, h0);
        in += ASCII_BLOCK;
        out += ASCII_BLOCK / 2;
    }
    return {in, out};
}

}  // namespace

run_end ucs2be_to_euckr_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end) {
    return encode::table_run<ascii_blocks>(in, in_end, out, out_end);
}

}  // namespace icv::kernels
