// The loader of the test programs and the fuzz targets: one module file,
// loaded by path the way a host framework loads it, with its exported C
// interface as typed entry points. It needs no test framework, so the fuzz
// targets use it as it is.
#ifndef ICV_TESTS_SUPPORT_MODULE_H
#define ICV_TESTS_SUPPORT_MODULE_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "generic_iconv/generic_iconv.h"
#include "encodings/EUC-KR.h"

namespace icv_test {

// The exported interface of one module file.
struct Module {
    std::string path;
    // The conversion, from the file's name "<from>%<to>.so".
    std::string from, to;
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
    // Whether the input is UCS-2BE, two bytes a character.
    bool from_ucs2() const { return from == "UCS-2BE"; }
};

// A symbol of the library loaded at handle as a typed pointer, or null.
template <class T>
T library_symbol(void *handle, const char *name) {
    return handle == nullptr ? nullptr : reinterpret_cast<T>(dlsym(handle, name));
}

// Loads the file with RTLD_NOW | RTLD_LOCAL, so that builds exporting the same
// names load side by side, and resolves every export; `error` names what
// failed. The file stays loaded.
inline Module load_module_file(const std::string &path) {
    Module m;
    m.path = path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t percent = name.find('%');
    const size_t dot = name.rfind(".so");
    if (percent != std::string::npos && dot != std::string::npos && dot > percent) {
        m.from = name.substr(0, percent);
        m.to = name.substr(percent + 1, dot - percent - 1);
    }
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char *why = dlerror();
        m.error = why != nullptr ? why : "dlopen failed";
        return m;
    }
    const auto find = [&m](auto &slot, const char *name) {
        slot = library_symbol<std::remove_reference_t<decltype(slot)>>(m.handle, name);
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

// The module at path, loaded on first use and kept for the whole run.
inline const Module &load_module(const std::string &path) {
    static std::mutex lock;
    static std::map<std::string, Module> loaded;
    const std::lock_guard<std::mutex> hold(lock);
    auto it = loaded.find(path);
    if (it == loaded.end()) it = loaded.emplace(path, load_module_file(path)).first;
    return it->second;
}

// The module at path, as load_module gives it; a file that does not load, or
// lacks an export, stops the process with a report. For programs that have no
// test framework to report to: the fuzz targets, and tests that load modules
// from several threads.
inline const Module &required_module(const std::string &path) {
    const Module &m = load_module(path);
    if (!m.ok()) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), m.error.c_str());
        std::abort();
    }
    return m;
}

}  // namespace icv_test

#endif
