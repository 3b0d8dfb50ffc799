#!/usr/bin/env bash
# A long fuzzing campaign over every target on every core, in one command:
#
#   tools/fuzz_campaign.sh            # 4 hours
#   ICV_FUZZ_HOURS=12 tools/fuzz_campaign.sh
#
# Builds the targets as tools/ci_fuzz.sh does (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the modules instrumented for coverage), then
# fuzzes. With at least as many cores as targets, every target runs for the
# whole time on its share of the cores; with fewer, the targets run in rounds
# that split the time, each round's targets sharing all cores. The workers of
# a target share one corpus, a scratch copy of the seed corpus, and pick up
# each other's finds. At the end each target's corpus is replayed once for its
# coverage, and a summary is written and printed.
#
# Environment:
#   ICV_FUZZ_HOURS    campaign length in hours (default 4); or
#   ICV_FUZZ_SECONDS  campaign length in seconds (overrides the hours)
#   ICV_FUZZ_CORES    cores to use (default: all, from nproc)
#   ICV_FUZZ_TARGETS  targets (default: convert paths iconvstr wchar decode kernels gconv)
#   ICV_FUZZ_BUILD    build directory (default: <repository>/build-fuzz)
#   ICV_FUZZ_WORK     where corpora, logs and the summary go
#                     (default: <build>/campaign-<date>-<time>)
#
# Left in the work directory: summary.txt (per target: workers, seconds,
# executions, executions per second and core, corpus, coverage as edges and
# features, findings), corpus/<target>/ (the grown corpus: merge it into
# fuzz/corpus/<target>/ with the target's -merge=1 to keep it), logs/ and the
# findings. An input that crashes, leaks, times out or runs out of memory is
# also copied to fuzz/regressions/<target>/, which the test
# fuzz_replay_<target> replays from then on, and the script exits with 1:
# commit that file with the fix.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_FUZZ_BUILD:-$root/build-fuzz}
hours=${ICV_FUZZ_HOURS:-4}
seconds=${ICV_FUZZ_SECONDS:-$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')}
cores=${ICV_FUZZ_CORES:-$(nproc)}
. "$root/tools/fuzz_build.sh"
read -r -a targets <<<"${ICV_FUZZ_TARGETS:-$ICV_FUZZ_ALL_TARGETS}"
work=${ICV_FUZZ_WORK:-$build/campaign-$(date +%Y%m%d-%H%M%S)}

build_fuzz_targets "$root" "$build" "$cores"

mkdir -p "$work/logs" "$work/findings"
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/findings/$t"
  cp "$root/fuzz/corpus/$t/"* "$work/corpus/$t/"
done

# Rounds: as many targets at once as there are cores, the time split evenly.
count=${#targets[@]}
per_round=$(( cores < count ? cores : count ))
rounds=$(( (count + per_round - 1) / per_round ))
slice=$(( seconds / rounds ))
declare -A workers
echo "fuzz_campaign.sh: ${count} targets, ${cores} cores, ${rounds} round(s) of ${slice} s, in $work"

for (( r = 0; r < rounds; r++ )); do
  round=("${targets[@]:$(( r * per_round )):per_round}")
  n=${#round[@]}
  pids=()
  for (( i = 0; i < n; i++ )); do
    t=${round[$i]}
    # The cores of the round, shared out; the first targets get the rest.
    w=$(( cores / n + (i < cores % n ? 1 : 0) ))
    workers[$t]=$w
    for (( k = 0; k < w; k++ )); do
      "$build/fuzz/fuzz_$t" -max_total_time="$slice" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -reload=1 -artifact_prefix="$work/findings/$t/" \
        "$work/corpus/$t" >"$work/logs/$t.$k.log" 2>&1 &
      pids+=($!)
    done
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
done

status=0
summary=$work/summary.txt
{
  echo "Fuzzing campaign of $(date -u +%Y-%m-%d) on $(uname -m), $cores cores, $seconds s"
  echo "(commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown))"
  printf '%-9s %7s %7s %13s %12s %7s %6s %7s  %s\n' target workers seconds executions \
    'exec/s/core' corpus edges features findings
} >"$summary"
for t in "${targets[@]}"; do
  w=${workers[$t]}
  execs=0
  for (( k = 0; k < w; k++ )); do
    e=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/logs/$t.$k.log" | tail -1)
    execs=$(( execs + ${e:-0} ))
  done
  # Coverage of the grown corpus: one replay, no mutation.
  "$build/fuzz/fuzz_$t" -runs=0 "$work/corpus/$t" >"$work/logs/$t.coverage.log" 2>&1 || true
  inited=$(grep -m1 -E 'INITED|DONE' "$work/logs/$t.coverage.log" || true)
  edges=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$inited")
  features=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$inited")
  shopt -s nullglob
  found=("$work/findings/$t/"{crash,leak,timeout,oom}-*)
  shopt -u nullglob
  for f in "${found[@]}"; do
    mkdir -p "$root/fuzz/regressions/$t"
    cp "$f" "$root/fuzz/regressions/$t/"
  done
  [ ${#found[@]} -eq 0 ] || status=1
  printf '%-9s %7s %7s %13s %12s %7s %6s %7s  %s\n' "$t" "$w" "$slice" "$execs" \
    "$(( execs / (slice > 0 ? slice : 1) / w ))" "$(ls "$work/corpus/$t" | wc -l)" \
    "${edges:-?}" "${features:-?}" "${#found[@]}" >>"$summary"
  for f in "${found[@]}"; do
    echo "  $(basename "$f") kept as fuzz/regressions/$t/$(basename "$f")" >>"$summary"
  done
done
cat "$summary"
exit $status
