// The exported C interface of one module file, loaded by path the way a host
// framework loads it. Shared by the tests and the fuzz targets.
#ifndef ICV_TESTS_MODULE_API_H
#define ICV_TESTS_MODULE_API_H

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "generic_iconv/generic_iconv.h"
#include "ko_KR.EUC.h"

namespace icv_test {

struct module_api {
    std::string path;
    std::string error;  // empty when the file loaded and every symbol was found
    void *handle = nullptr;
    const int *lib_version = nullptr;
    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconvctl) iconvctl = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;
    decltype(&_generic_iconv_open) generic_open = nullptr;
    decltype(&_generic_iconv) generic_iconv = nullptr;
    decltype(&_generic_iconv_close) generic_close = nullptr;
    const encoding_desc *ucs2be = nullptr;
    const encoding_desc *euckr = nullptr;
    decltype(&__mbtowc_euc_euckr) mbtowc = nullptr;
    decltype(&__wctomb_euc_euckr) wctomb = nullptr;
    bool ok() const { return error.empty(); }
};

// Loads the file with RTLD_NOW | RTLD_LOCAL, so that builds exporting the same
// names load side by side, and resolves every export; `error` names what
// failed. The module stays loaded.
inline module_api load_module_api(const std::string &path) {
    module_api m;
    m.path = path;
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char *why = dlerror();
        m.error = why != nullptr ? why : "dlopen failed";
        return m;
    }
    const auto find = [&m](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(m.handle, name));
        if (slot == nullptr) m.error += std::string("missing symbol ") + name + "; ";
    };
    find(m.lib_version, "_lib_version");
    find(m.open, "_icv_open");
    find(m.open_attr, "_icv_open_attr");
    find(m.iconv, "_icv_iconv");
    find(m.close, "_icv_close");
    find(m.iconvctl, "_icv_iconvctl");
    find(m.iconvstr, "_icv_iconvstr");
    find(m.generic_open, "_generic_iconv_open");
    find(m.generic_iconv, "_generic_iconv");
    find(m.generic_close, "_generic_iconv_close");
    find(m.ucs2be, "ucs2be_desc");
    find(m.euckr, "euckr_desc");
    find(m.mbtowc, "__mbtowc_euc_euckr");
    find(m.wctomb, "__wctomb_euc_euckr");
    return m;
}

}  // namespace icv_test

#endif
