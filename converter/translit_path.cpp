// Where a module loads its transliteration library from (translit_path.h).
#include "translit_path.h"

#include "layout/self_location.h"

#ifndef ICV_TRANSLIT_PATH
#error "ICV_TRANSLIT_PATH must be defined by the build"
#endif

std::string icv::translit_library_path(const char *module_file) {
#if defined(ICV_TRANSLIT_RELATIVE) && defined(ICV_TRANSLIT_INSTALL_MODULE_DIR)
    char real[PATH_MAX];
    if (directory_of(module_file, real)) {
        std::string dir = real;
        if (!same_directory(real, ICV_TRANSLIT_INSTALL_MODULE_DIR)) {
            // The relative path climbs with "../"; say the file plainly.
            std::string rel = ICV_TRANSLIT_RELATIVE;
            // Each turn drops one leading "../" from rel and the last component from dir, so
            // "/a/b" with "../c/x.so" gives "/a/c/x.so". It ends early once dir has no slash left.
            while (rel.rfind("../", 0) == 0 && dir.find('/') != std::string::npos) {
                dir.erase(dir.find_last_of('/'));
                rel.erase(0, 3);
            }
            return dir + "/" + rel;
        }
    }
#else
    (void)module_file;
#endif
    // Also the fallback when the module's directory cannot be determined, not just when it matches
    // the install directory.
    return ICV_TRANSLIT_PATH;
}

bool icv::default_module_has_translit(std::string &path, const char *module_dir) {
    icv_host_module *module = icv_host_load("UCS-2BE", "EUC-KR", module_dir, nullptr);
    if (module == nullptr) return false;
    // Filled in before the descriptor is tested, so a caller can name the expected file even when
    // the result is false; if the module fails to load, path keeps its old value.
    path = translit_library_path(icv_host_module_file(module));
    icv_host_conv *cd = icv_host_open(module, nullptr);
    icv_host_unload(module);
    const bool loaded = icv_host_translit_loaded(cd) != 0;
    icv_host_close(cd);
    return loaded;
}
