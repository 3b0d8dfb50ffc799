# Where the files go when installed, and where they are in the build tree.
#
# Under the install prefix:
#   ${CMAKE_INSTALL_BINDIR}/icv
#   ${CMAKE_INSTALL_LIBDIR}/libicv_host.so*, with its pkg-config and CMake files
#   ${ICV_MODULE_DIR}/UCS-2BE%EUC-KR.so
#   ${ICV_TRANSLIT_DIR}/cjkv_translit.so.1
# except that under the prefix /usr or /usr/local, the transliteration library
# goes to /usr/lib/iconv/64/cjkv_translit.so.1, the path the module loads it
# from. An explicit ICV_TRANSLIT_PATH puts it there instead.
#
# The files find each other relative to their own location wherever they are
# not at their configured place: the host library looks for modules in
# ${ICV_MODULE_DIR} relative to the prefix it sits in, and the module for the
# library in ${ICV_TRANSLIT_DIR}. The build tree repeats the lib part of the
# layout under its own root, so the build-tree icv finds the module and the
# library built beside it, and `cmake --install build --prefix P` gives a
# working install under P. An absolute ICV_MODULE_DIR turns this off: every
# file is then found at its configured path only.

set(ICV_SYSTEM_TRANSLIT_PATH "/usr/lib/iconv/64/cjkv_translit.so.1")
set(ICV_TRANSLIT_NAME "cjkv_translit.so.1")
set(ICV_TRANSLIT_DIR "${CMAKE_INSTALL_LIBDIR}/iconv/64")
set(ICV_SYSTEM_PREFIXES "/usr" "/usr/local")

get_filename_component(icv_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
if(IS_ABSOLUTE "${ICV_MODULE_DIR}")
  get_filename_component(ICV_MODULE_INSTALL_DIR "${ICV_MODULE_DIR}" ABSOLUTE)
  set(ICV_RELOCATABLE OFF)
else()
  get_filename_component(ICV_MODULE_INSTALL_DIR "${icv_prefix}/${ICV_MODULE_DIR}" ABSOLUTE)
  set(ICV_RELOCATABLE ON)
endif()
get_filename_component(ICV_LIB_INSTALL_DIR "${icv_prefix}/${CMAKE_INSTALL_LIBDIR}" ABSOLUTE)

# ICV_TRANSLIT_LOAD_PATH: where the installed module loads the library from.
set(ICV_TRANSLIT_FIXED OFF)
if(ICV_TRANSLIT_PATH)
  if(NOT IS_ABSOLUTE "${ICV_TRANSLIT_PATH}")
    message(FATAL_ERROR "ICV_TRANSLIT_PATH must be an absolute path: '${ICV_TRANSLIT_PATH}'")
  endif()
  set(ICV_TRANSLIT_LOAD_PATH "${ICV_TRANSLIT_PATH}")
  set(ICV_TRANSLIT_FIXED ON)
elseif(icv_prefix IN_LIST ICV_SYSTEM_PREFIXES)
  set(ICV_TRANSLIT_LOAD_PATH "${ICV_SYSTEM_TRANSLIT_PATH}")
else()
  set(ICV_TRANSLIT_LOAD_PATH "${icv_prefix}/${ICV_TRANSLIT_DIR}/${ICV_TRANSLIT_NAME}")
endif()

# Paths between the installed files, the same under every prefix.
set(ICV_TRANSLIT_RELATIVE "")
set(ICV_MODULE_DIR_RELATIVE "")
if(ICV_RELOCATABLE)
  file(RELATIVE_PATH ICV_MODULE_DIR_RELATIVE "/prefix/${CMAKE_INSTALL_LIBDIR}"
    "/prefix/${ICV_MODULE_DIR}")
  if(NOT ICV_TRANSLIT_FIXED)
    file(RELATIVE_PATH ICV_TRANSLIT_RELATIVE "/prefix/${ICV_MODULE_DIR}"
      "/prefix/${ICV_TRANSLIT_DIR}/${ICV_TRANSLIT_NAME}")
  endif()
endif()

# The build tree's copy of the layout.
set(ICV_STAGE_LIB_DIR "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
if(ICV_RELOCATABLE)
  set(ICV_STAGE_MODULE_DIR "${PROJECT_BINARY_DIR}/${ICV_MODULE_DIR}")
else()
  set(ICV_STAGE_MODULE_DIR "${PROJECT_BINARY_DIR}/modules")
endif()
set(ICV_STAGE_TRANSLIT_DIR "${PROJECT_BINARY_DIR}/${ICV_TRANSLIT_DIR}")

# icv_stage_and_install_module(<target>): a module of icv_add_module, built in
# the build tree's module directory and installed to the module directory.
function(icv_stage_and_install_module target)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ICV_STAGE_MODULE_DIR}")
  get_target_property(file ${target} ICV_MODULE_FILE)
  install(FILES "${file}" DESTINATION "${ICV_MODULE_DIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                WORLD_READ WORLD_EXECUTE)
endfunction()
