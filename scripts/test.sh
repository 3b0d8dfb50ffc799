#!/usr/bin/env bash
# Builds the project with its tests and runs them all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -DICV_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
