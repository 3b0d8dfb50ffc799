// Finding and loading the transliteration library once per process.
//
// The outcome of the first attempt that settles it (loaded, or missing) is
// kept in `outcome`, the one piece of process-wide mutable state of the
// module; the handle and the entry are written before it and only read after
// it. Opens that find it settled pay one atomic load. The library is never
// unloaded: a library installed or replaced while the process runs is seen by
// the next process.
#include "generic_iconv/translit_load.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "generic_iconv/elf_check.h"
#include "layout/self_location.h"

#ifndef ICV_TRANSLIT_PATH
#define ICV_TRANSLIT_PATH "/usr/lib/iconv/64/cjkv_translit.so.1"
#endif

namespace {

enum settled : int { UNSETTLED = 0, LOADED = 1, MISSING = 2 };

std::atomic<int> outcome{UNSETTLED};
void *library_handle;
translit_entry_fn library_entry;
pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;

bool append(char *out, size_t size, size_t &used, const char *text) {
    const size_t n = strlen(text);
    if (n >= size - used) return false;
    memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

// The file to load, false when its name does not fit. A module that sits in
// the directory it was configured to be installed in, or that was built with
// a fixed library path, loads ICV_TRANSLIT_PATH. A module anywhere else (an
// install under a prefix chosen at install time, the build tree, a copy)
// loads the library at the place relative to itself that the install layout
// gives, ICV_TRANSLIT_RELATIVE.
bool library_path(char (&path)[PATH_MAX]) {
    size_t used = 0;
    path[0] = '\0';
#if defined(ICV_TRANSLIT_RELATIVE) && defined(ICV_TRANSLIT_INSTALL_MODULE_DIR)
    char self[PATH_MAX];
    if (icv::own_directory(self) && !icv::same_directory(self, ICV_TRANSLIT_INSTALL_MODULE_DIR))
        return append(path, sizeof path, used, self) && append(path, sizeof path, used, "/") &&
               append(path, sizeof path, used, ICV_TRANSLIT_RELATIVE);
#endif
    return append(path, sizeof path, used, ICV_TRANSLIT_PATH);
}

// The dynamic loader reports a failed allocation in its message, with the
// system's text for ENOMEM; no message at all means that even the message
// could not be allocated.
bool out_of_memory(int saved_errno, const char *message) {
    return saved_errno == ENOMEM || message == nullptr ||
           strstr(message, strerror(ENOMEM)) != nullptr;
}

settled try_load() {
    char path[PATH_MAX];
    if (!library_path(path)) return MISSING;
    const icv::elf_check_result check = icv::check_elf_object(path);
    if (check.verdict == icv::elf_verdict::transient) return UNSETTLED;
    if (check.verdict != icv::elf_verdict::complete) return MISSING;
    dlerror();
    errno = 0;
    void *handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr) {
        const int e = errno;
        return out_of_memory(e, dlerror()) ? UNSETTLED : MISSING;
    }
    library_handle = handle;
    library_entry = reinterpret_cast<translit_entry_fn>(dlsym(handle, "transliterate"));
    return LOADED;
}

}  // namespace

icv::translit_library icv::process_translit_library() {
    int now = outcome.load(std::memory_order_acquire);
    if (now == UNSETTLED) {
        pthread_mutex_lock(&load_lock);
        now = outcome.load(std::memory_order_relaxed);
        if (now == UNSETTLED) {
            now = try_load();
            if (now != UNSETTLED) outcome.store(now, std::memory_order_release);
        }
        pthread_mutex_unlock(&load_lock);
    }
    if (now == LOADED) return {library_handle, library_entry};
    return {nullptr, nullptr};
}
