// The kernel a module uses, chosen once from the CPU's features.
//
// ICV_RUN_KERNEL(direction, name) defines `name` in icv::kernels as an
// indirect function: the dynamic linker calls its resolver once, when it
// relocates the module, and binds the symbol to the kernel the resolver
// returns (choose(), kernels/registry.h). The choice lives in the module's
// relocated GOT entry; the module keeps no variable of its own for it, and
// nothing can set or reset it.
//
// A module built with ICV_KERNEL_<isa> defined (icv_add_module's KERNEL
// option: scalar, sse2, avx2, avx512) takes that kernel when it exists for
// the direction and the CPU can run it, and the scalar one otherwise; the
// benchmark's forced-kernel modules and the tests' scalar decoding module are
// built so. The resolver runs while the module is being relocated, so it
// reads no relocated data; it calls only functions of the module and the
// compiler's CPU feature tests.
//
// Modules only (a binding uses it): a resolver in an executable runs before
// the executable's own start-up, so under the sanitizers, whose run time is
// not yet set up then, it would fault. Tests take preferred() or the
// registry.
#ifndef KERNELS_RESOLVER_H
#define KERNELS_RESOLVER_H

#include "kernels/registry.h"

namespace icv::kernels {

#if defined(ICV_KERNEL_scalar)
inline constexpr int FORCED_ISA = int(isa::scalar);
#elif defined(ICV_KERNEL_sse2)
inline constexpr int FORCED_ISA = int(isa::sse2);
#elif defined(ICV_KERNEL_avx2)
inline constexpr int FORCED_ISA = int(isa::avx2);
#elif defined(ICV_KERNEL_avx512)
inline constexpr int FORCED_ISA = int(isa::avx512);
#else
inline constexpr int FORCED_ISA = NOT_FORCED;
#endif

}  // namespace icv::kernels

// The resolver is not static: compilers require an indirect function's
// resolver to have external linkage; it is hidden like every name the module
// does not export.
#define ICV_RUN_KERNEL(dir, name)                                                            \
    extern "C" __attribute__((visibility("hidden")))                                         \
    icv::kernels::run_kernel icv_resolve_##name() {                                          \
        return icv::kernels::choose<icv::kernels::direction::dir>(icv::kernels::FORCED_ISA); \
    }                                                                                        \
    namespace icv::kernels {                                                                 \
    run_end name(const unsigned char *in, const unsigned char *in_end, unsigned char *out,   \
                 unsigned char *out_end) __attribute__((ifunc("icv_resolve_" #name)));       \
    }

#endif
