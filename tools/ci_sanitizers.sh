#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# (leak checking on) and runs the whole test suite, then builds the thread
# tests with ThreadSanitizer and runs them: the module's, with the
# transliteration library present and missing, the gconv adapter's under
# the C library's iconv(3), and icv's tests of output to files (which goes out
# on a thread of its own) and of large UTF-8 files (decoded on a thread of
# their own); then builds the whole project with clang's
# UndefinedBehaviorSanitizer, whose -fsanitize=function (part of "undefined"
# for C++) checks that every call through a function pointer, the host
# loader's calls of the module's entry points among them, uses the callee's
# exact type, and runs the whole suite. Each build has its own directory.
#
# Environment:
#   ICV_ASAN_BUILD   build directory of the first build (default: <repository>/build-asan)
#   ICV_TSAN_BUILD   build directory of the second (default: <repository>/build-tsan)
#   ICV_UBSAN_BUILD  build directory of the third (default: <repository>/build-ubsan-clang)
#   ICV_JOBS         parallel build and test jobs (default: number of cores)
#
# The first two use gcc: its sanitizer runtimes are shared libraries that the
# sanitized modules link against, so the modules keep -z defs and load into
# any sanitized test program. The clang build links the shared runtime
# (-shared-libsan) for the same reason.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
asan=${ICV_ASAN_BUILD:-$root/build-asan}
tsan=${ICV_TSAN_BUILD:-$root/build-tsan}
ubsan=${ICV_UBSAN_BUILD:-$root/build-ubsan-clang}
jobs=${ICV_JOBS:-$(nproc)}
start=$(date +%s)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DICV_SANITIZE="$2" >/dev/null
}

status=0
configure "$asan" address,undefined
ninja -C "$asan" -j "$jobs"
ctest --test-dir "$asan" -j "$jobs" --output-on-failure || status=1

configure "$tsan" thread
ninja -C "$tsan" -j "$jobs" reliability_threads_test gconv_iconv_test
ctest --test-dir "$tsan" -R '^((present|missing)\.Threads\.|Gconv(Adapter|Reading)\.ThreadsAtOnce$|GconvAdapter\.OpenAndCloseOnManyThreadsThenFork$)' \
  --output-on-failure || status=1
ninja -C "$tsan" -j "$jobs" icv icv_module icv_decoder_module cjkv_translit peak_rss no_tmpfile \
  no_threads read_fails
ctest --test-dir "$tsan" -j "$jobs" -R '^cli_(LargeFiles|Output|OutputTargets|NamedTemporaryFile|ReadAhead)$' \
  --output-on-failure || status=1

runtime=$(clang++ -print-runtime-dir)
libsan="-shared-libsan -Wl,-rpath,$runtime"
cmake -S "$root" -B "$ubsan" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DICV_SANITIZE=undefined \
  -DCMAKE_C_FLAGS=-fno-sanitize-recover=all -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all \
  -DCMAKE_EXE_LINKER_FLAGS="$libsan" -DCMAKE_SHARED_LINKER_FLAGS="$libsan" \
  -DCMAKE_MODULE_LINKER_FLAGS="$libsan" >/dev/null
ninja -C "$ubsan" -j "$jobs"
ctest --test-dir "$ubsan" -j "$jobs" --output-on-failure || status=1

echo "ci_sanitizers.sh: $(( $(date +%s) - start )) s"
exit $status
