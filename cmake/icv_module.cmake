# icv_add_module(<target> OUTPUT_NAME <file name> BINDING <sources...>
#                [TRANSLIT_PATH <path>])
#
# Builds a conversion module: the engine, the entry points, both encodings and
# the EUC-KR wide-character exports, joined by the given binding sources. Only
# the names of the module's C interface are exported. Tests use it to build
# modules with other bindings or another transliteration library path.
set(ICV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

add_library(icv_encodings OBJECT
  "${ICV_SOURCE_ROOT}/encodings/UCS-2.cpp"
  "${ICV_SOURCE_ROOT}/encodings/EUC-KR.cpp"
  "${ICV_SOURCE_ROOT}/ko_KR.EUC.cpp")
target_include_directories(icv_encodings PUBLIC "${ICV_SOURCE_ROOT}" "${ICV_SOURCE_ROOT}/generic_iconv")
set_target_properties(icv_encodings PROPERTIES CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(icv_encodings PRIVATE -fno-exceptions -fno-rtti)

function(icv_add_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME;TRANSLIT_PATH" "BINDING" ${ARGN})
  if(NOT M_TRANSLIT_PATH)
    set(M_TRANSLIT_PATH "${ICV_TRANSLIT_PATH}")
  endif()
  add_library(${target} SHARED
    "${ICV_SOURCE_ROOT}/generic_iconv/generic_iconv.cpp"
    "${ICV_SOURCE_ROOT}/generic_iconv/iconv_common_impl.cpp"
    ${M_BINDING}
    $<TARGET_OBJECTS:icv_encodings>)
  target_include_directories(${target} PRIVATE "${ICV_SOURCE_ROOT}" "${ICV_SOURCE_ROOT}/generic_iconv")
  target_compile_definitions(${target} PRIVATE ICV_TRANSLIT_PATH="${M_TRANSLIT_PATH}")
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${ICV_SOURCE_ROOT}/cmake/module.map")
  # Every symbol resolved at link time, except under clang's sanitizers, whose
  # runtime lives in the executable that loads the module.
  if(NOT (ICV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME "${M_OUTPUT_NAME}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${ICV_SOURCE_ROOT}/cmake/module.map")
endfunction()
