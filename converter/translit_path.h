// Where a module loads its transliteration library from, for icv's messages.
#ifndef ICV_CONVERTER_TRANSLIT_PATH_H
#define ICV_CONVERTER_TRANSLIT_PATH_H

#include <string>

#include "icv_host.h"

namespace icv {

// The file the module at module_file loads the library from: the configured
// path while the module sits in its configured install directory, else the
// place relative to the module's own directory that the install layout gives
// (cmake/icv_layout.cmake). The module itself decides the same way.
std::string translit_library_path(const char *module_file);

// Whether the module of module_dir (null or empty: ICV_MODULE_PATH, else the
// default) has the library: one descriptor is opened to tell. Sets path to
// the file that module loads the library from.
bool default_module_has_translit(std::string &path, const char *module_dir = nullptr);

}  // namespace icv

#endif
