// The builds of the module under test (tests/CMakeLists.txt). CTest runs a
// module test program twice, with ICV_TEST_TRANSLIT set to "present" (the
// modules load the transliteration library built beside them) and to
// "missing" (they look for it where no file is); unset means missing.
#ifndef ICV_TESTS_TEST_MODULES_H
#define ICV_TESTS_TEST_MODULES_H

#include <cstdlib>
#include <cstring>

namespace icv_test {

inline bool translit_present() {
    const char *state = std::getenv("ICV_TEST_TRANSLIT");
    return state != nullptr && std::strcmp(state, "present") == 0;
}

inline const char *module_fast() {
    return translit_present() ? ICV_MODULE_PRESENT_FAST : ICV_MODULE_MISSING_FAST;
}

inline const char *module_generic() {
    return translit_present() ? ICV_MODULE_PRESENT_GENERIC : ICV_MODULE_MISSING_GENERIC;
}

}  // namespace icv_test

#define ICV_MODULE_FAST (icv_test::module_fast())
#define ICV_MODULE_GENERIC (icv_test::module_generic())

#endif
