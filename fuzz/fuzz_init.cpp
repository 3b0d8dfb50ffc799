// The initialiser of every fuzz target and of its replay driver: loads the
// modules of both directions before the first input, so that the fuzzer
// counts their coverage from the start and a module that does not load stops
// the run at once.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    icv_fuzz::fast_module();
    icv_fuzz::generic_module();
    icv_fuzz::fast_decoder();
    icv_fuzz::generic_decoder();
    return 0;
}
