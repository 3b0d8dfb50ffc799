// The kernel this process uses, chosen once from the CPU's features.
//
// ucs2be_to_euckr_run is an indirect function: the dynamic linker calls
// choose_run_kernel once, when it relocates the module, and binds the symbol
// to the kernel the resolver returns. The choice lives in the module's
// relocated GOT entry; the module keeps no variable of its own for it, and
// nothing can set or reset it.
//
// The resolver prefers AVX-512, then SSE2, then the scalar kernel. A module
// built with ICV_EUCKR_KERNEL_<name> defined (icv_add_module's KERNEL option,
// used for the benchmark's forced-kernel modules) takes that kernel when the
// CPU can run it, and the scalar one otherwise. The resolver runs while the
// module is being relocated, so it reads no relocated data and calls only the
// compiler's CPU feature tests.
#include "encodings/EUC-KR_kernels.h"

extern "C" {

__attribute__((used)) static icv::euckr::run_kernel choose_run_kernel() {
    using namespace icv::euckr;
#if defined(ICV_EUCKR_KERNEL_scalar)
    return ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_KERNEL_sse2)
    return cpu_has_sse2() ? ucs2be_to_euckr_sse2 : ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_KERNEL_avx512)
    return cpu_has_avx512() ? ucs2be_to_euckr_avx512 : ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_X86_KERNELS)
    if (cpu_has_avx512()) return ucs2be_to_euckr_avx512;
    if (cpu_has_sse2()) return ucs2be_to_euckr_sse2;
    return ucs2be_to_euckr_scalar;
#else
    return ucs2be_to_euckr_scalar;
#endif
}
}

namespace icv::euckr {

run_end ucs2be_to_euckr_run(const unsigned char *in, const unsigned char *in_end,
                            unsigned char *out, unsigned char *out_end)
    __attribute__((ifunc("choose_run_kernel")));

}  // namespace icv::euckr
