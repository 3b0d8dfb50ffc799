// The loader library as the adapter uses it: loaded by absolute path from the
// adapter's own location, so that the adapter works wherever the C library
// reaches it from (a link in its gconv directory, a copied configuration,
// GCONV_PATH) and wherever the install was put.
#ifndef ICV_GCONV_HOST_LIBRARY_H
#define ICV_GCONV_HOST_LIBRARY_H

#include <limits.h>

#include "icv_host.h"

namespace icv_gconv {

// The entry points of the loader library that the adapter calls.
struct host_library {
    void *handle;
    decltype(&icv_host_load) load;
    decltype(&icv_host_unload) unload;
    decltype(&icv_host_open) open;
    decltype(&icv_host_convert) convert;
    decltype(&icv_host_reset) reset;
    decltype(&icv_host_ctl) ctl;
    decltype(&icv_host_close) close;
};

// Loads the loader library and states the module directory, both found from
// the real path of the adapter's file (links resolved). False when either
// path cannot be formed, the file is not a complete shared object, or it
// lacks an entry point; nothing stays loaded then.
bool open_host_library(host_library *lib, char (&module_dir)[PATH_MAX]);

// Drops the reference open_host_library took.
void close_host_library(host_library *lib);

}  // namespace icv_gconv

#endif
