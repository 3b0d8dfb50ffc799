// The transliteration library, loaded once for the whole process.
#ifndef ICV_TRANSLIT_LOAD_H
#define ICV_TRANSLIT_LOAD_H

#include "generic_iconv/translit.h"

namespace icv {

struct translit_library {
    void *handle;             // null when the library is not loaded
    translit_entry_fn entry;  // its "transliterate", null when missing
};

// The process's transliteration library. The first call that finds it loads
// it and it stays loaded; a later call returns it without a system call. A
// library that is missing, not a complete shared object for this machine, or
// that the dynamic loader refuses, is remembered as missing just as cheaply.
// Only a failure for lack of memory or descriptors is not remembered: that
// call goes without, and the next one tries again. Thread-safe.
translit_library process_translit_library();

}  // namespace icv

#endif
