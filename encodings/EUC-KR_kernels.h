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
// Every kernel has the same contract and writes exactly the same bytes:
//   - it reads only [in, in_end), whose length is even, and writes only
//     [out, out_end);
//   - it converts characters one after the other while each is plain and its
//     code fits whole in what is left of the output;
//   - it returns where it stopped in both buffers: at in_end, before the first
//     character that is not plain, or before the first that does not fit.
//
// The kernels are separate functions, one file each, so that each can be
// tested against the scalar one. ucs2be_to_euckr_run is the one this process
// uses, chosen once when the module is loaded (see EUC-KR_kernel_choice.cpp).
#ifndef ENCODING_EUCKR_KERNELS_H
#define ENCODING_EUCKR_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace icv::euckr {

// Where a kernel stopped.
struct run_end {
    const unsigned char *in;
    unsigned char *out;
};

using run_kernel = run_end (*)(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

// One character at a time through the index, with sixteen-character ASCII
// blocks in 64-bit words. Runs everywhere.
run_end ucs2be_to_euckr_scalar(const unsigned char *in, const unsigned char *in_end,
                               unsigned char *out, unsigned char *out_end);

#if defined(__x86_64__) || defined(__i386__)
#define ICV_EUCKR_X86_KERNELS 1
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

#ifdef ICV_EUCKR_X86_KERNELS
// Whether this CPU (and the operating system's saving of its registers) can
// run a kernel.
inline bool cpu_has_sse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
inline bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
inline bool cpu_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#endif

// A kernel with the test that tells whether this CPU can run it.
struct kernel_entry {
    const char *name;
    run_kernel run;
    bool (*supported)();
};

// Every kernel built for this architecture, the scalar one first and the
// preferred one last.
extern const kernel_entry run_kernels[];
extern const size_t run_kernel_count;

// The kernel a module chooses for this CPU: AVX-512, then AVX2, then SSE2,
// then scalar.
run_kernel preferred_run_kernel();

// The kernel this process uses: preferred_run_kernel's, or the one the module
// was built to force (EUC-KR_kernel_choice.cpp). Part of the module only.
run_end ucs2be_to_euckr_run(const unsigned char *in, const unsigned char *in_end,
                            unsigned char *out, unsigned char *out_end);

}  // namespace icv::euckr

#endif
