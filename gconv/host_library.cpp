// Finding the loader library and the module directory from the adapter's real
// location. A run path with $ORIGIN would not do: the dynamic loader resolves
// it from the path the adapter was opened by, which is the link in the C
// library's gconv directory when the adapter is registered there.
#include "host_library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv/elf_check.h"
#include "layout/self_location.h"

#ifndef ICV_GCONV_HOST_LIBRARY
#error "ICV_GCONV_HOST_LIBRARY: the loader library, absolute or relative to the adapter's directory"
#endif
#ifndef ICV_GCONV_MODULE_DIR
#error "ICV_GCONV_MODULE_DIR: the module directory, absolute or relative to the adapter's directory"
#endif

namespace icv_gconv {

namespace {

// The directory of the adapter's file with its links resolved, with a
// trailing slash; its length, or 0 when it cannot be found or does not fit.
size_t adapter_directory(char (&dir)[PATH_MAX]) {
    if (!icv::own_directory(dir)) return 0;
    const size_t len = strlen(dir) + 1;
    dir[len - 1] = '/';
    dir[len] = '\0';
    return len;
}

// path when absolute, else path below the adapter's directory. False when
// it does not fit.
bool resolve(const char *path, char (&out)[PATH_MAX]) {
    const size_t len = strlen(path);
    size_t base = 0;
    if (path[0] != '/' && (base = adapter_directory(out)) == 0) return false;
    if (base + len + 1 > sizeof out) return false;
    memcpy(out + base, path, len + 1);
    return true;
}

template <typename F>
bool find(void *handle, const char *name, F *fn) {
    *fn = reinterpret_cast<F>(dlsym(handle, name));
    return *fn != nullptr;
}

}  // namespace

bool open_host_library(host_library *lib, char (&module_dir)[PATH_MAX]) {
    char file[PATH_MAX];
    if (!resolve(ICV_GCONV_HOST_LIBRARY, file) || !resolve(ICV_GCONV_MODULE_DIR, module_dir))
        return false;
    if (icv::check_elf_object(file).verdict != icv::elf_verdict::complete) return false;
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    *lib = host_library{};
    lib->handle = handle;
    if (find(handle, "icv_host_load", &lib->load) &&
        find(handle, "icv_host_unload", &lib->unload) &&
        find(handle, "icv_host_open", &lib->open) &&
        find(handle, "icv_host_convert", &lib->convert) &&
        find(handle, "icv_host_reset", &lib->reset) && find(handle, "icv_host_ctl", &lib->ctl) &&
        find(handle, "icv_host_close", &lib->close))
        return true;
    dlclose(handle);
    lib->handle = nullptr;
    return false;
}

void close_host_library(host_library *lib) {
    if (lib->handle != nullptr) dlclose(lib->handle);
    lib->handle = nullptr;
}

}  // namespace icv_gconv
