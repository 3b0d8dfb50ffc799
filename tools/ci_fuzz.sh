#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the modules instrumented for coverage), runs
# every target for a bounded time, then replays the seed corpora and the
# regression inputs under the same sanitizers.
#
# Environment:
#   ICV_FUZZ_SECONDS  fuzzing time per target, in seconds (default 30)
#   ICV_FUZZ_TARGETS  targets to run (default: convert paths iconvstr wchar decode kernels gconv)
#   ICV_FUZZ_BUILD    build directory (default: <repository>/build-fuzz)
#   ICV_JOBS          parallel build and test jobs (default: number of cores)
#
# The targets run side by side, each on a scratch copy of its seed corpus, so
# a run never changes the checked-in corpus. An input that crashes a target is
# copied to fuzz/regressions/<target>/, which the test fuzz_replay_<target>
# replays from then on, and the script fails: commit that file with the fix.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${ICV_FUZZ_SECONDS:-30}
. "$root/tools/fuzz_build.sh"
targets=${ICV_FUZZ_TARGETS:-$ICV_FUZZ_ALL_TARGETS}
jobs=${ICV_JOBS:-$(nproc)}
start=$(date +%s)

build_fuzz_targets "$root" "$build" "$jobs"

work=$build/fuzz-run
rm -rf "$work"
declare -A pid
for t in $targets; do
  mkdir -p "$work/$t/corpus"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/corpus/"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$t/" "$work/$t/corpus" \
    >"$work/$t/log" 2>&1 &
  pid[$t]=$!
done

status=0
printf '%-10s %12s %10s %8s %12s  %s\n' target executions exec/s corpus peak-rss-MB result
for t in $targets; do
  result=clean
  wait "${pid[$t]}" || result=FAILED
  stat() { sed -n "s/^stat::$1: *//p" "$work/$t/log" | tail -1; }
  printf '%-10s %12s %10s %8s %12s  %s\n' "$t" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "$(ls "$work/$t/corpus" | wc -l)" "$(stat peak_rss_mb)" "$result"
  shopt -s nullglob
  for artifact in "$work/$t/"{crash,leak,timeout,oom}-*; do
    mkdir -p "$root/fuzz/regressions/$t"
    cp "$artifact" "$root/fuzz/regressions/$t/"
    echo "  $(basename "$artifact") kept as fuzz/regressions/$t/$(basename "$artifact")"
    result=FAILED
  done
  shopt -u nullglob
  if [ "$result" != clean ]; then
    status=1
    echo "  log: $work/$t/log"
    grep -m 5 -E 'invariant broken|ERROR: |runtime error' "$work/$t/log" | sed 's/^/  /' || true
  fi
done

# The replay tests: seeds and regression inputs, once each, without libFuzzer.
ctest --test-dir "$build/fuzz" -j "$jobs" --output-on-failure || status=1

echo "ci_fuzz.sh: $(( $(date +%s) - start )) s"
exit $status
