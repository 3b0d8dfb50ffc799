// The kernel this process uses, chosen once from the CPU's features.
//
// ucs2be_to_euckr_run is an indirect function: the dynamic linker calls
// icv_euckr_choose_run_kernel once, when it relocates the module, and binds the symbol
// to the kernel the resolver returns. The choice lives in the module's
// relocated GOT entry; the module keeps no variable of its own for it, and
// nothing can set or reset it.
//
// The resolver takes preferred_run_kernel's choice. A module
// built with ICV_EUCKR_KERNEL_<name> defined (icv_add_module's KERNEL option,
// used for the benchmark's forced-kernel modules) takes that kernel when the
// CPU can run it, and the scalar one otherwise. The resolver runs while the
// module is being relocated, so it reads no relocated data; it calls only
// functions of the module and the compiler's CPU feature tests.
//
// This file belongs in modules only: a resolver in an executable runs before
// the executable's own start-up, so under the sanitizers, whose run time is
// not yet set up then, it would fault. Tests take preferred_run_kernel.
#include "encodings/EUC-KR_kernels.h"

extern "C" {

// Not static: compilers require an indirect function's resolver to have
// external linkage; it is hidden like every name the module does not export.
__attribute__((visibility("hidden"))) icv::euckr::run_kernel icv_euckr_choose_run_kernel() {
    using namespace icv::euckr;
#if defined(ICV_EUCKR_KERNEL_scalar)
    return ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_KERNEL_sse2)
    return cpu_has_sse2() ? ucs2be_to_euckr_sse2 : ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_KERNEL_avx2)
    return cpu_has_avx2() ? ucs2be_to_euckr_avx2 : ucs2be_to_euckr_scalar;
#elif defined(ICV_EUCKR_KERNEL_avx512)
    return cpu_has_avx512() ? ucs2be_to_euckr_avx512 : ucs2be_to_euckr_scalar;
#else
    return preferred_run_kernel();
#endif
}
}

namespace icv::euckr {

run_end ucs2be_to_euckr_run(const unsigned char *in, const unsigned char *in_end,
                            unsigned char *out, unsigned char *out_end)
    __attribute__((ifunc("icv_euckr_choose_run_kernel")));

}  // namespace icv::euckr
