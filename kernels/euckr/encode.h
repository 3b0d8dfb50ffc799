// Run kernels from UCS-2BE to EUC-KR: each converts the characters that need
// none of the conversion loop's special cases, and stops before the first one
// that does.
//
// A plain character is one that the Unicode-to-EUC-KR index maps: ASCII
// without NUL, and the BMP characters with a two-byte code. Everything else
// has index entry 0 and stops a kernel: NUL (a string terminator in string
// mode), the byte-order mark, surrogate halves, U+FFFE/U+FFFF and characters
// that EUC-KR lacks. Restore recognition ("IL--"/"NI--" groups) is never
// active while a kernel runs: the loop calls kernels only when it is off.
//
// Every kernel keeps the contract of kernels/kernel.h; the length of
// [in, in_end) is even.
//
// The kernels are separate functions, one file each, so that each can be
// tested against the model and the others (tests/kernels). The binding
// defines ucs2be_to_euckr_run, the one its module uses, chosen once when the
// module is loaded (kernels/resolver.h).
#ifndef KERNELS_EUCKR_ENCODE_H
#define KERNELS_EUCKR_ENCODE_H

#include "kernels/kernel.h"

namespace icv::kernels {

// One character at a time through the index, with sixteen-character ASCII
// blocks in 64-bit words. Runs everywhere.
run_end ucs2be_to_euckr_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

#ifdef ICV_KERNELS_X86
// Eight-character ASCII blocks in SSE2, the scalar kernel for the rest.
run_end ucs2be_to_euckr_sse2(const unsigned char *in, const unsigned char *in_end,
                             unsigned char *out, unsigned char *out_end);
// Sixteen characters at a time: 16 lookups in the index and a byte shuffle
// per eight characters (AVX2).
run_end ucs2be_to_euckr_avx2(const unsigned char *in, const unsigned char *in_end,
                             unsigned char *out, unsigned char *out_end);
// Thirty-two characters at a time: 32 lookups in the index and a byte
// compress (AVX-512 F, BW and VBMI2).
run_end ucs2be_to_euckr_avx512(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);
#endif

// The kernel the encoding module uses (ICV_RUN_KERNEL in its binding).
run_end ucs2be_to_euckr_run(const unsigned char *in, const unsigned char *in_end,
                            unsigned char *out, unsigned char *out_end);

}  // namespace icv::kernels

#endif
