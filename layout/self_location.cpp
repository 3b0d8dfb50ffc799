// The directory of the object this code is linked into (self_location.h).
#include "layout/self_location.h"

#include <dlfcn.h>

namespace {

// Marks the object for dladdr. Its linkage is internal, so its address is
// this object's own and never a stub in another.
void own_address() {}

}  // namespace

bool icv::own_directory(char (&dir)[PATH_MAX]) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&own_address), &info) == 0) return false;
    return directory_of(info.dli_fname, dir);
}
