// The registry: every kernel kernel_of names, as data.
#include "kernels/registry.h"

namespace icv::kernels {

namespace {

// S is both stringised and used as the enumerator, so sse2 gives the name "sse2" beside isa::sse2.
#define ICV_KERNEL_ENTRY(D, S) \
    { #S, direction::D, isa::S, kernel_of < direction::D, isa::S>() }

}  // namespace

// The conditions must match those around the kernel_for specialisations: an entry for a pair
// without one still compiles, but its run is null.
const kernel_entry registry[] = {
    ICV_KERNEL_ENTRY(ucs2be_to_euckr, scalar),
#ifdef ICV_KERNELS_X86
    ICV_KERNEL_ENTRY(ucs2be_to_euckr, sse2),   ICV_KERNEL_ENTRY(ucs2be_to_euckr, avx2),
    ICV_KERNEL_ENTRY(ucs2be_to_euckr, avx512),
#endif
    ICV_KERNEL_ENTRY(euckr_to_ucs2be, scalar),
#ifdef ICV_KERNELS_X86_64
    ICV_KERNEL_ENTRY(euckr_to_ucs2be, avx512),
#endif
};
const size_t registry_size = sizeof registry / sizeof registry[0];

// Tests only the CPU's features for the entry's direction and set, not whether e.run is null.
bool runnable(const kernel_entry &e) {
    return cpu_has(needs_of(e.dir, e.set));
}

// choose() takes the direction as a template argument, so the run-time value selects between two
// instantiations.
run_kernel preferred(direction d) {
    return d == direction::ucs2be_to_euckr ? choose<direction::ucs2be_to_euckr>(NOT_FORCED)
                                           : choose<direction::euckr_to_ucs2be>(NOT_FORCED);
}

const char *name_of(direction d) {
    return d == direction::ucs2be_to_euckr ? "ucs2be_to_euckr" : "euckr_to_ucs2be";
}

}  // namespace icv::kernels
