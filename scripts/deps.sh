#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. Debian or
# Ubuntu; run as root, or it prints the command to run. The benchmark's
# packages (ICU, Google Benchmark) only when the benchmark is built: with
# ICV_WITH_BENCH=1, or when the arguments (those of scripts/build.sh) hold
# -DICV_BUILD_BENCH=ON. The tools that build and check the Debian packages
# (scripts/package.sh, scripts/package-test.sh) with ICV_WITH_PACKAGING=1 or
# the argument --packages.
set -euo pipefail

bench=${ICV_WITH_BENCH:-0}
packaging=${ICV_WITH_PACKAGING:-0}
for arg in "$@"; do
  case "$arg" in
    -DICV_BUILD_BENCH=ON | -DICV_BUILD_BENCH=on | -DICV_BUILD_BENCH=1) bench=1 ;;
    --packages) packaging=1 ;;
  esac
done

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ "$bench" = 1 ]; then
  [ -f /usr/include/unicode/ucnv.h ] || need+=(libicu-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # bench/icv_cli_bench.sh times icv beside uconv and reads the man pages'
  # catalogues with msgunfmt.
  command -v uconv >/dev/null || need+=(icu-devtools)
  command -v msgunfmt >/dev/null || need+=(gettext)
fi
command -v pkg-config >/dev/null || need+=(pkg-config)
if [ "$packaging" = 1 ]; then
  command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
  [ -f /usr/share/perl5/Debian/Debhelper/Buildsystem/cmake.pm ] || need+=(debhelper)
  command -v lintian >/dev/null || need+=(lintian)
  command -v piuparts >/dev/null || need+=(piuparts)
  command -v debootstrap >/dev/null || need+=(debootstrap)
fi
if [ "${ICV_WITH_CLANG:-0}" = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  command -v clang-format >/dev/null || need+=(clang-format)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-14-dev)
fi

[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
else
  echo "missing packages: ${need[*]}" >&2
  echo "install them with: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
