// Run kernels from EUC-KR to UCS-2BE: each converts the characters that need
// none of the conversion loop's special cases, and stops before the first one
// that does.
//
// A run holds ASCII other than NUL and two-byte codes with a character other
// than the filler that opens a make-up form (encodings/hangul_makeup.h).
// Everything else stops a kernel: NUL (a string terminator in string mode),
// the filler, illegal bytes, a code without a character, a lead byte at the
// end of the input.
//
// Every kernel keeps the contract of kernels/kernel.h; the length of
// [out, out_end) is even, two bytes for every character.
//
// The index (encodings/EUC-KR_decoding.h's euc2uni_index) gives every such
// character its UCS-2 value and 0 for every other byte or pair, so one probe
// decides: the probe is the byte itself for ASCII and the two bytes for a
// lead byte of 0x80 or above. The binding defines euckr_to_ucs2be_run, the
// one its module uses (kernels/resolver.h).
#ifndef KERNELS_EUCKR_DECODE_H
#define KERNELS_EUCKR_DECODE_H

#include "kernels/kernel.h"

namespace icv::kernels {

// One character at a time, with blocks of sixteen or thirty-two bytes
// decided from their high-bit mask (SSE2 where the compiler targets it). Runs
// everywhere.
run_end euckr_to_ucs2be_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

#ifdef ICV_KERNELS_X86_64
// Sixty-four input bytes at a time (AVX-512 F, BW, VL, VBMI and VBMI2), the
// scalar kernel for the rest.
run_end euckr_to_ucs2be_avx512(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);
#endif

// The kernel the decoding module uses (ICV_RUN_KERNEL in its binding).
run_end euckr_to_ucs2be_run(const unsigned char *in, const unsigned char *in_end,
                            unsigned char *out, unsigned char *out_end);

}  // namespace icv::kernels

#endif
