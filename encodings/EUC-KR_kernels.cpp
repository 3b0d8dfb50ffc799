// The list of kernels, for the tests that run each of them.
#include "encodings/EUC-KR_kernels.h"

namespace icv::euckr {

namespace {
bool always() {
    return true;
}
}  // namespace

const kernel_entry run_kernels[] = {
    {"scalar", ucs2be_to_euckr_scalar, always},
#ifdef ICV_EUCKR_X86_KERNELS
    {"sse2", ucs2be_to_euckr_sse2, cpu_has_sse2},
    {"avx2", ucs2be_to_euckr_avx2, cpu_has_avx2},
    {"avx512", ucs2be_to_euckr_avx512, cpu_has_avx512},
#endif
};
const size_t run_kernel_count = sizeof run_kernels / sizeof run_kernels[0];

run_kernel preferred_run_kernel() {
#ifdef ICV_EUCKR_X86_KERNELS
    if (cpu_has_avx512()) return ucs2be_to_euckr_avx512;
    if (cpu_has_avx2()) return ucs2be_to_euckr_avx2;
    if (cpu_has_sse2()) return ucs2be_to_euckr_sse2;
#endif
    return ucs2be_to_euckr_scalar;
}

}  // namespace icv::euckr
