# cmake -DLIB=<library> -DNM=<nm> -DREADELF=<readelf> -P check_library_interface.cmake
#
# Checks the built transliteration library from outside: its SONAME is
# cjkv_translit.so.1, "transliterate" is the only symbol it exports, and it
# references no routine that allocates, prints, exits or throws.
foreach(var LIB NM READELF)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -d "${LIB}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()
string(REGEX MATCH "Library soname: \\[([^]]*)\\]" _ "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL "cjkv_translit.so.1")
  message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}', expected cjkv_translit.so.1")
endif()

execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIB}"
  OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(exports "")
foreach(line ${lines})
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND exports "${name}")
endforeach()
if(NOT exports STREQUAL "transliterate")
  message(FATAL_ERROR "exports '${exports}', expected only transliterate")
endif()

execute_process(COMMAND "${NM}" -D --undefined-only --format=posix "${LIB}"
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
foreach(line ${lines})
  string(REGEX MATCH "^[^ @]+" name "${line}")
  if(name MATCHES "^(malloc|calloc|realloc|free|_Zn[wa].*|_Zd[la].*|__cxa_throw|__cxa_allocate_exception|.*printf|puts|fwrite|write|abort|exit|_exit|__assert_fail)$")
    message(FATAL_ERROR "references ${name}")
  endif()
endforeach()
