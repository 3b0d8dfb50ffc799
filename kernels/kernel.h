// The contract every run kernel keeps, in both directions.
//
// A run is a stretch of characters that need none of the conversion loop's
// special cases (glossary: docs/design.md). A run kernel converts the run at
// the start of its input and stops before the first character that is not
// part of it; the loop takes that one. Every kernel:
//   - reads only [in, in_end) and writes only [out, out_end);
//   - converts characters one after the other while each belongs to a run
//     and its output fits whole in what is left of the output;
//   - returns where it stopped in both buffers: at in_end, before the first
//     character that does not belong to a run, or before the first that does
//     not fit;
//   - writes nothing past out_end; an encoding kernel (UCS-2BE to EUC-KR)
//     also leaves the output past where it stopped untouched, while a
//     decoding kernel may have written there a block it then gave up.
// All kernels of one direction write exactly the same bytes; which
// characters make a run, and what each direction asks of its buffers, is
// stated with the direction's kernels (euckr/encode.h, euckr/decode.h).
#ifndef KERNELS_KERNEL_H
#define KERNELS_KERNEL_H

#include <stddef.h>
#include <stdint.h>

namespace icv::kernels {

// Where a kernel stopped.
struct run_end {
    const unsigned char *in;
    unsigned char *out;
};

using run_kernel = run_end (*)(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

// The directions that have kernels.
enum class direction {
    ucs2be_to_euckr,  // the encoding module's run
    euckr_to_ucs2be,  // the decoding module's run
};

// The instruction sets a kernel may be written for, the most widely available first.
enum class isa { scalar, sse2, avx2, avx512 };

// The kernels built for this architecture: the encoding direction's vector
// kernels on x86 of either width, the decoding direction's on x86-64.
#if defined(__x86_64__) || defined(__i386__)
#define ICV_KERNELS_X86 1
#endif
#if defined(__x86_64__)
#define ICV_KERNELS_X86_64 1
#endif

}  // namespace icv::kernels

#endif
