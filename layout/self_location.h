// Where an installed file is: the real directory of this very object or of a
// named file, and whether it is the directory the file was configured to be
// installed in. The install layout (cmake/icv_layout.cmake) lets every file
// find the others relative to its own location wherever it is not at its
// configured place; the module, the loader library, the gconv adapter and
// icv's messages all decide that with these functions.
//
// Directories are written without a trailing slash, so the root directory is
// the empty string; same_directory reads "" as "/". Nothing here allocates.
#ifndef ICV_LAYOUT_SELF_LOCATION_H
#define ICV_LAYOUT_SELF_LOCATION_H

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace icv {

// The directory of file with every link resolved. False when the path cannot
// be resolved or does not fit.
inline bool directory_of(const char *file, char (&dir)[PATH_MAX]) {
    if (file == nullptr || realpath(file, dir) == nullptr) return false;
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    return true;
}

// Whether a and b are one directory: the same device and inode, so that a
// link or another spelling of the configured path still counts.
inline bool same_directory(const char *a, const char *b) {
    struct stat sa, sb;
    return stat(a[0] != '\0' ? a : "/", &sa) == 0 && stat(b[0] != '\0' ? b : "/", &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory of the object file this code is linked into (the module, the
// loader library, the adapter), links resolved: the file the dynamic loader
// mapped, not the link it was opened by. False when it cannot be told.
bool own_directory(char (&dir)[PATH_MAX]);

}  // namespace icv

#endif
