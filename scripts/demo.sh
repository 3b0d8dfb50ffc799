#!/usr/bin/env bash
# Builds the converter and converts the bundled sample of Korean text from
# UCS-2BE to EUC-KR, then shows what came out and checks it independently.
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
echo "the same text decoded again by Python's euc_kr codec:"
python3 - "$in" "$out" <<'PY'
import sys
src = open(sys.argv[1], 'rb').read().decode('utf-16-be')
dst = open(sys.argv[2], 'rb').read().decode('euc_kr')
print(dst[:200])
print()
print('round trip identical' if src == dst else 'ROUND TRIP DIFFERS')
sys.exit(0 if src == dst else 1)
PY
