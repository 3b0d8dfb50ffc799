# How conversion modules are built.
#
# icv_engine_headers: the include root. Every header of the engine and the
# encodings is included by its path from here ("generic_iconv/generic_iconv.h",
# "encodings/EUC-KR.h").
#
# icv_c_interface: how code behind a C interface is compiled: no exceptions,
# no RTTI, every name hidden unless marked ICV_EXPORT.
#
# icv_add_encoding(<name> SOURCES <files...>)
#   An encoding's compiled operations and exports, built once and shared by
#   every module that names it (object library icv_encoding_<name>).
#
# icv_add_module(<target> OUTPUT_NAME <file name> BINDING <sources...>
#                ENCODINGS <names...> [TRANSLIT_PATH <path>]
#                [VERSION_SCRIPT <file>] [KERNEL <name>])
#   A conversion module: the engine (icv_engine's objects and translit_load.cpp,
#   compiled for the module) and the entry points, the named encodings and the
#   binding that joins them. Only the names in the version script
#   (default cmake/module.map) are exported. Tests use it to build modules with
#   other bindings or another transliteration library path. A binding that
#   picks a run kernel once per process from the CPU's features
#   (kernels/resolver.h) takes the one of the instruction set KERNEL names
#   (scalar, sse2, avx2, avx512) instead when it exists and the CPU can run
#   it, the scalar one otherwise, as the benchmark's forced-kernel modules and
#   the tests' scalar decoding module do.
#
#   Module file names hold a '%' (FROM%TO), which make takes for a pattern, so
#   the library is linked under the name with '%' replaced by '@' and copied to
#   <OUTPUT_NAME>.so beside it after each link. The target property
#   ICV_MODULE_FILE is the path of that copy, as a generator expression to use
#   in compile definitions, test commands or install rules (it is not
#   evaluated through $<TARGET_PROPERTY>); load and install that one.
#
#   Without TRANSLIT_PATH the module is relocatable: it loads the library from
#   ICV_TRANSLIT_LOAD_PATH when it sits in its configured install directory,
#   and from ICV_TRANSLIT_RELATIVE beside itself anywhere else
#   (cmake/icv_layout.cmake). With TRANSLIT_PATH it loads that file only.
set(ICV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

add_library(icv_engine_headers INTERFACE)
target_include_directories(icv_engine_headers INTERFACE "${ICV_SOURCE_ROOT}")

add_library(icv_c_interface INTERFACE)
target_compile_options(icv_c_interface INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fvisibility-inlines-hidden>
  -fvisibility=hidden)

# icv_engine: the engine, compiled once for every module (object library);
# only translit_load.cpp, which reads the module's own definitions (where it
# finds the transliteration library), is compiled per module.
add_library(icv_engine OBJECT
  "${ICV_SOURCE_ROOT}/generic_iconv/generic_iconv.cpp"
  "${ICV_SOURCE_ROOT}/generic_iconv/iconv_common_impl.cpp"
  "${ICV_SOURCE_ROOT}/generic_iconv/elf_check.cpp"
  "${ICV_SOURCE_ROOT}/layout/self_location.cpp")
target_link_libraries(icv_engine PRIVATE icv_engine_headers icv_c_interface)

function(icv_add_encoding name)
  cmake_parse_arguments(E "" "" "SOURCES" ${ARGN})
  list(TRANSFORM E_SOURCES PREPEND "${ICV_SOURCE_ROOT}/")
  add_library(icv_encoding_${name} OBJECT ${E_SOURCES})
  target_link_libraries(icv_encoding_${name} PRIVATE icv_engine_headers icv_c_interface)
endfunction()

# icv_module_file_name(<target> <FROM%TO>): gives a shared library target the
# module file <FROM%TO>.so, by way of the '@' name and the copy described
# above, and sets ICV_MODULE_FILE. For any target that builds a module file.
function(icv_module_file_name target name)
  string(REPLACE "%" "@" link_name "${name}")
  set(file "$<TARGET_FILE_DIR:${target}>/${name}.so")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${file}"
    VERBATIM)
  set_target_properties(${target} PROPERTIES ICV_MODULE_FILE "${file}"
    ADDITIONAL_CLEAN_FILES "${file}" PREFIX "" SUFFIX ".so" OUTPUT_NAME "${link_name}")
endfunction()

function(icv_add_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME;TRANSLIT_PATH;VERSION_SCRIPT;KERNEL" "BINDING;ENCODINGS"
    ${ARGN})
  if(NOT M_ENCODINGS)
    message(FATAL_ERROR "icv_add_module(${target}): ENCODINGS names no encoding")
  endif()
  set(translit_definitions ICV_TRANSLIT_PATH="${M_TRANSLIT_PATH}")
  if(NOT M_TRANSLIT_PATH)
    set(translit_definitions ICV_TRANSLIT_PATH="${ICV_TRANSLIT_LOAD_PATH}")
    if(ICV_TRANSLIT_RELATIVE)
      list(APPEND translit_definitions ICV_TRANSLIT_RELATIVE="${ICV_TRANSLIT_RELATIVE}"
        ICV_TRANSLIT_INSTALL_MODULE_DIR="${ICV_MODULE_INSTALL_DIR}")
    endif()
  endif()
  if(NOT M_VERSION_SCRIPT)
    set(M_VERSION_SCRIPT "${ICV_SOURCE_ROOT}/cmake/module.map")
  endif()
  set(encoding_objects)
  foreach(encoding ${M_ENCODINGS})
    list(APPEND encoding_objects $<TARGET_OBJECTS:icv_encoding_${encoding}>)
  endforeach()
  add_library(${target} SHARED
    "${ICV_SOURCE_ROOT}/generic_iconv/translit_load.cpp"
    $<TARGET_OBJECTS:icv_engine>
    ${M_BINDING}
    ${encoding_objects})
  target_link_libraries(${target} PRIVATE icv_engine_headers icv_c_interface ${CMAKE_DL_LIBS})
  target_compile_definitions(${target} PRIVATE ${translit_definitions})
  if(M_KERNEL)
    target_compile_definitions(${target} PRIVATE "ICV_KERNEL_${M_KERNEL}")
  endif()
  target_link_options(${target} PRIVATE "-Wl,--version-script=${M_VERSION_SCRIPT}")
  # Every symbol resolved at link time, except under clang's sanitizers, whose
  # runtime lives in the executable that loads the module.
  if(NOT (ICV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  icv_module_file_name(${target} "${M_OUTPUT_NAME}")
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS "${M_VERSION_SCRIPT}")
endfunction()
