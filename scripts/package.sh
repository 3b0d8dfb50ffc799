#!/usr/bin/env bash
# Builds the Debian packages from a clean copy of the tree: the files git
# tracks (and new ones it does not ignore), without build folders, copied to
# a private folder, so nothing is written into the tree or beside it. The
# packages, with their .buildinfo and .changes, go to one folder:
# ICV_PACKAGE_DIR, else build-deb/ in the tree. Its path is the last line
# printed. Extra arguments go to dpkg-buildpackage; DEB_BUILD_OPTIONS is
# passed on (nocheck skips the tests; parallel=4 when it names no parallel).
# ICV_PACKAGE_BUILDS=2 builds twice in a row in the same copy and keeps the
# second build's packages (the clean target must leave a tree that builds).
# Needs no root: run scripts/deps.sh --packages first on a fresh machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ICV_PACKAGE_DIR:-$root/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src="$work/icv-euckr-$version"
mkdir "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Listed files that exist: a deletion not yet committed stays deleted.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c '[ -e "$1" ] && printf "%s\0" "$1"' _ {} |
    tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude=./out -cf - . | tar -C "$src" -xf -
fi

case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=4" ;;
esac
status=0
for _ in $(seq "${ICV_PACKAGE_BUILDS:-1}"); do
  (cd "$src" && dpkg-buildpackage -us -uc -b "$@") >>"$work/build.log" 2>&1 || { status=$?; break; }
done
[ "$status" = 0 ] || {
  tail -n 60 "$work/build.log" >&2
  echo "package build failed; full log: $out/build.log" >&2
  cp "$work/build.log" "$out/build.log"
  exit 1
}
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.buildinfo "$out"/*.changes
find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.buildinfo' \
  -o -name '*.changes' \) -exec mv -t "$out" {} +
cp "$work/build.log" "$out/build.log"
ls -1 "$out"
echo "$out"
