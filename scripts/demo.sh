#!/usr/bin/env bash
# Builds the converter and converts the bundled sample of Korean text from
# UCS-2BE to EUC-KR, shows what came out, and converts it back to UCS-2BE with
# the decoding module to check the round trip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ICV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null

in="$root/samples/korean.ucs2be"
out="$build/korean.euckr"
"$build/converter/icv" --module-dir "$build" -f UCS-2BE -t EUC-KR -o "$out" "$in"
status=$?

echo "input:  $in ($(wc -c <"$in") bytes of UCS-2BE)"
echo "output: $out ($(wc -c <"$out") bytes of EUC-KR), exit status $status"
echo
echo "first bytes of the output:"
od -A x -t x1z -N 64 "$out"
echo
back="$build/korean.back.ucs2be"
"$build/converter/icv" --module-dir "$build" -f EUC-KR -t UCS-2BE -o "$back" "$out"
echo "the output decoded again by EUC-KR%UCS-2BE.so: $back ($(wc -c <"$back") bytes of UCS-2BE)"
if cmp -s "$in" "$back"; then
  echo "round trip identical"
else
  echo "ROUND TRIP DIFFERS"
  exit 1
fi
