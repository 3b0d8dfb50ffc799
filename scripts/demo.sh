#!/usr/bin/env bash
# Builds the converter, both modules and the transliteration library (nothing
# else), converts the bundled sample of Korean text from UCS-2BE to EUC-KR,
# shows what came out, and converts it back to UCS-2BE with the decoding module
# to check the round trip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
echo "building icv, the modules and the transliteration library in $build ..."
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$(nproc)" \
         --target icv icv_module icv_decoder_module cjkv_translit; } >"$log" 2>&1; then
  cat "$log"
  echo "demo.sh: the build failed" >&2
  exit 1
fi
echo "built $build/converter/icv"
echo

in="$root/samples/korean.ucs2be"
out="$build/korean.euckr"
# The converter's own exit status, whatever it is.
status=0
"$build/converter/icv" -f UCS-2BE -t EUC-KR -o "$out" "$in" || status=$?
echo "input:  $in ($(wc -c <"$in") bytes of UCS-2BE)"
if [ "$status" -gt 1 ]; then
  echo "icv failed with exit status $status" >&2
  exit "$status"
fi
echo "output: $out ($(wc -c <"$out") bytes of EUC-KR), icv exit status $status"
echo
echo "first bytes of the output:"
od -A x -t x1z -N 64 "$out"
echo
back="$build/korean.back.ucs2be"
back_status=0
"$build/converter/icv" -f EUC-KR -t UCS-2BE -o "$back" "$out" || back_status=$?
echo "the output decoded again by EUC-KR%UCS-2BE.so: $back ($(wc -c <"$back" 2>/dev/null || echo 0)" \
  "bytes of UCS-2BE), icv exit status $back_status"
if [ "$back_status" -le 1 ] && cmp -s "$in" "$back"; then
  echo "round trip identical"
else
  echo "ROUND TRIP DIFFERS"
  exit 1
fi
exit "$status"
