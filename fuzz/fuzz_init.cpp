// The initialiser of every fuzz target and of its replay driver: loads the
// modules of both directions before the first input, so that the fuzzer
// counts their coverage from the start and a module that does not load stops
// the run at once.
#include "fuzz_support.h"

namespace {

// The encoding modules are built to load the transliteration library built
// beside them, so that transliteration is fuzzed too; one that has not loaded
// it stops the run rather than fuzz without it.
void require_translit(const icv_fuzz::module &m) {
    iconv_state *st = m.open(nullptr, nullptr);
    const bool loaded = st != ICV_OPEN_FAILED && st->translit_fn != nullptr;
    if (st != ICV_OPEN_FAILED) m.close(st);
    if (!loaded) {
        fprintf(stderr, "%s has not loaded its transliteration library\n", m.path.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    require_translit(icv_fuzz::fast_module());
    require_translit(icv_fuzz::generic_module());
    icv_fuzz::fast_decoder();
    icv_fuzz::generic_decoder();
    return 0;
}
