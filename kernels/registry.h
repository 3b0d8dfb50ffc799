// Every run kernel of both directions, and how one is chosen for this CPU.
//
// kernel_for and kernel_of name each kernel by its direction and
// instruction set at compile time; choose() takes the best one this CPU can run (the last
// instruction set of `isa` first), or the one a module was built to force.
// Both read no relocated data, so an indirect function's resolver may use
// them (kernels/resolver.h). The registry lists the same kernels as data, for
// the tests, the fuzz target and the benchmark, which run each one.
#ifndef KERNELS_REGISTRY_H
#define KERNELS_REGISTRY_H

#include "kernels/cpu_features.h"
#include "kernels/euckr/decode.h"
#include "kernels/euckr/encode.h"
#include "kernels/kernel.h"

namespace icv::kernels {

// Which kernels exist: kernel_for<D, S> names the kernel of direction D for
// instruction set S; a pair without one has exists false. (Whether a kernel
// exists is a fact of its own, not a comparison of its address with null,
// which is no constant expression in every build.)
template <direction D, isa S>
struct kernel_for {
    static constexpr bool exists = false;
    static constexpr run_kernel get() { return nullptr; }
};
#define ICV_KERNEL_FOR(D, S, fn)                         \
    template <>                                          \
    struct kernel_for<direction::D, isa::S> {            \
        static constexpr bool exists = true;             \
        static constexpr run_kernel get() { return fn; } \
    };
ICV_KERNEL_FOR(ucs2be_to_euckr, scalar, ucs2be_to_euckr_scalar)
#ifdef ICV_KERNELS_X86
ICV_KERNEL_FOR(ucs2be_to_euckr, sse2, ucs2be_to_euckr_sse2)
ICV_KERNEL_FOR(ucs2be_to_euckr, avx2, ucs2be_to_euckr_avx2)
ICV_KERNEL_FOR(ucs2be_to_euckr, avx512, ucs2be_to_euckr_avx512)
#endif
ICV_KERNEL_FOR(euckr_to_ucs2be, scalar, euckr_to_ucs2be_scalar)
#ifdef ICV_KERNELS_X86_64
ICV_KERNEL_FOR(euckr_to_ucs2be, avx512, euckr_to_ucs2be_avx512)
#endif
#undef ICV_KERNEL_FOR

// The kernel of direction D for instruction set S; null when there is none.
template <direction D, isa S>
constexpr run_kernel kernel_of() {
    return kernel_for<D, S>::get();
}

// The kernel of D for S when it exists and this CPU can run it.
template <direction D, isa S>
inline run_kernel runnable_kernel() {
    if constexpr (!kernel_for<D, S>::exists)
        return nullptr;
    else
        return cpu_has(needs_of(D, S)) ? kernel_for<D, S>::get() : nullptr;
}

// No instruction set forced: the best kernel this CPU runs.
inline constexpr int NOT_FORCED = -1;

// The kernel a module of direction D uses: the one of the instruction set
// `forced` (an isa, or NOT_FORCED) when it exists and this CPU can run it,
// the scalar one when it does not; unforced, the kernel of the last
// instruction set this CPU can run.
template <direction D>
inline run_kernel choose(int forced) {
    run_kernel k = nullptr;
    switch (forced) {
        case NOT_FORCED:
            if (!k) k = runnable_kernel<D, isa::avx512>();
            if (!k) k = runnable_kernel<D, isa::avx2>();
            if (!k) k = runnable_kernel<D, isa::sse2>();
            break;
        case int(isa::sse2):
            k = runnable_kernel<D, isa::sse2>();
            break;
        case int(isa::avx2):
            k = runnable_kernel<D, isa::avx2>();
            break;
        case int(isa::avx512):
            k = runnable_kernel<D, isa::avx512>();
            break;
        default:
            break;
    }
    return k ? k : kernel_of<D, isa::scalar>();
}

// A kernel as the registry lists it.
struct kernel_entry {
    const char *name;  // the instruction set's name: "scalar", "sse2", ...
    direction dir;
    isa set;
    run_kernel run;
};

// Every kernel built for this architecture, by direction, each direction's
// scalar kernel first.
extern const kernel_entry registry[];
extern const size_t registry_size;

// Whether this CPU can run e.
bool runnable(const kernel_entry &e);

// The kernel an unforced module of d chooses on this CPU.
run_kernel preferred(direction d);

// The name of a direction, for messages: "ucs2be_to_euckr", ...
const char *name_of(direction d);

}  // namespace icv::kernels

#endif
