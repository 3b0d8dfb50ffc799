#!/usr/bin/env bash
# Configures and builds the project in build/ (or $ICV_BUILD_DIR). A new build
# folder uses Ninja when it is installed; an existing one keeps its generator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh" "$@"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
