# Sourced by the fuzzing scripts: the targets, the sanitizer options and the
# build of every target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the modules instrumented for coverage).
ICV_FUZZ_ALL_TARGETS="convert paths iconvstr wchar decode kernels gconv"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# build_fuzz_targets ROOT BUILD JOBS
build_fuzz_targets() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DICV_BUILD_FUZZ=ON -DICV_BUILD_TESTS=OFF \
    -DICV_SANITIZE=address,undefined,fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined >/dev/null
  ninja -C "$2" -j "$3" fuzz_all
}
