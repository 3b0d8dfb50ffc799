# Fails, naming each place and the version it holds, unless `icv --version`,
# PROJECT_VERSION, debian/changelog and docs/icv.1 give the same version.
execute_process(COMMAND "${ICV}" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(REGEX MATCH "^icv ([^\n ]+)" _ "${out}")
set(icv_version "${CMAKE_MATCH_1}")
if(NOT rc EQUAL 0 OR icv_version STREQUAL "")
  message(FATAL_ERROR "icv --version failed (${rc}) or printed no version: ${out}")
endif()

# The newest entry is the first line: "source (version) distribution; ...".
file(STRINGS "${SOURCE_DIR}/debian/changelog" first LIMIT_COUNT 1)
string(REGEX MATCH "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)" _ "${first}")
set(changelog_version "${CMAKE_MATCH_1}")

file(STRINGS "${SOURCE_DIR}/docs/icv.1" th REGEX "^\\.TH " LIMIT_COUNT 1)
string(REGEX MATCH "\"icv ([^\"]+)\"" _ "${th}")
set(man_version "${CMAKE_MATCH_1}")

set(bad "")
foreach(place icv changelog man)
  if(NOT "${${place}_version}" STREQUAL "${PROJECT_VERSION}")
    string(APPEND bad " ${place}='${${place}_version}'")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "versions differ from the CMake project version ${PROJECT_VERSION}:${bad}")
endif()
message(STATUS "all at ${PROJECT_VERSION}")
