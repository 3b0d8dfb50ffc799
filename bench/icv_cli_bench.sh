#!/usr/bin/env bash
# Times icv beside iconv(1) and uconv on the same files of real Korean text,
# from the page cache, in interleaved rounds, and prints each peer's time
# divided by icv's (paired per round; the median of the rounds).
#
# The corpus: the Korean man pages and message catalogues of this machine and
# Python's CJK codec test texts, cut to what EUC-KR can write (so that every
# program converts all of it), repeated to about SIZE_MB megabytes.
#
#   bench/icv_cli_bench.sh BUILD_DIR [SIZE_MB] [ROUNDS]
set -euo pipefail
build=${1:?build directory}
size_mb=${2:-200}
rounds=${3:-5}
icv="$build/converter/icv"
export ICV_MODULE_PATH="$build/lib/icv/modules"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  for f in /usr/share/man/ko/man*/*; do zcat -f "$f" 2>/dev/null || true; done
  for f in /usr/share/locale/ko/LC_MESSAGES/*.mo; do
    msgunfmt "$f" 2>/dev/null || strings -e S "$f" 2>/dev/null || true
  done
  for f in "$(python3 -c 'import test, os; print(os.path.dirname(test.__file__))')"/cjkencodings/*utf8*.txt; do
    cat "$f"
  done
} 2>/dev/null | iconv -c -f UTF-8 -t EUC-KR | iconv -f EUC-KR -t UTF-8 |
  uconv -c -f UTF-8 -t EUC-KR > "$work/seed.euckr" || true
seed=$(stat -c %s "$work/seed.euckr")
[ "$seed" -gt 0 ] || { echo "no Korean text found" >&2; exit 1; }
: > "$work/corpus.euckr"
while [ "$(stat -c %s "$work/corpus.euckr")" -lt $((size_mb * 1024 * 1024)) ]; do
  cat "$work/seed.euckr" >> "$work/corpus.euckr"
done
iconv -f EUC-KR -t UTF-8 "$work/corpus.euckr" > "$work/corpus.utf8"
echo "seed $seed bytes; corpus $(stat -c %s "$work/corpus.utf8") bytes UTF-8," \
     "$(stat -c %s "$work/corpus.euckr") bytes EUC-KR"

# The outputs must agree before anything is timed.
for tool in "$icv" iconv uconv; do
  "$tool" -f UTF-8 -t EUC-KR "$work/corpus.utf8" | cmp - "$work/corpus.euckr"
  "$tool" -f EUC-KR -t UTF-8 "$work/corpus.euckr" | cmp - "$work/corpus.utf8"
done

seconds() {  # command... ; the wall time of one run, output to /dev/null
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

run_direction() {  # label from to input
  local label=$1 from=$2 to=$3 in=$4
  cat "$in" > /dev/null
  local ri=() ru=() ti tu tc
  for _ in $(seq "$rounds"); do
    tc=$(seconds "$icv" -f "$from" -t "$to" "$in")
    ti=$(seconds iconv -f "$from" -t "$to" "$in")
    tu=$(seconds uconv -f "$from" -t "$to" "$in")
    ri+=("$(echo "$ti / $tc" | bc -l)")
    ru+=("$(echo "$tu / $tc" | bc -l)")
    printf '  %-16s icv %.3f s  iconv %.3f s  uconv %.3f s\n' "$label" "$tc" "$ti" "$tu"
  done
  printf '%-16s iconv/icv %.2f  uconv/icv %.2f (medians of %d paired rounds)\n' "$label" \
    "$(printf '%s\n' "${ri[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p")" \
    "$(printf '%s\n' "${ru[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p")" "$rounds"
}

run_direction "UTF-8 -> EUC-KR" UTF-8 EUC-KR "$work/corpus.utf8"
run_direction "EUC-KR -> UTF-8" EUC-KR UTF-8 "$work/corpus.euckr"
