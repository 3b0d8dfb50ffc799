#!/usr/bin/env bash
# Builds the Debian packages, makes a clean Debian 12 root with debootstrap,
# installs them there with apt (which brings their dependencies), and checks
# what a user gets: the C library's iconv(1) and a C program using iconv(3)
# reach EUC-KR-KSX1001 without GCONV_PATH, also after the C library's package
# is reinstalled; icv, its man page, pkg-config and find_package(icv_host)
# work; after a purge the name is gone and the C library's gconv cache is as
# it was. Also: a second build, twice in a row in another folder, gives the
# same packages byte for byte, and piuparts passes. Ends with the line
# "N passed, M failed".
#
# Needs root (debootstrap, chroot) and the Debian mirror that apt uses here
# (ICV_DEBIAN_MIRROR overrides it). ICV_PACKAGE_DIR: test the packages
# already in that folder instead of building them. ICV_KEEP_ROOT=1 leaves
# the root in place for a look.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" != 0 ]; then
  echo "package-test.sh needs root (debootstrap, chroot)" >&2
  exit 1
fi
# The mounts into the test root live in a private mount namespace, so they go
# away with this script, whatever stops it.
if [ -z "${ICV_PACKAGE_TEST_NS:-}" ]; then
  ICV_PACKAGE_TEST_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

# The Debian mirror: the one apt is configured with on this machine.
mirror=${ICV_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }')
fi
if [ -z "$mirror" ]; then
  mirror=$(grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '{ for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' | head -n1)
fi
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

work=$(mktemp -d /var/tmp/icv-package-test.XXXXXX)
cleanup() {
  umount -l "$work/root/proc" 2>/dev/null || true
  if [ "${ICV_KEEP_ROOT:-0}" = 1 ]; then echo "test root left in $work/root" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

pass=0
fail=0
check() {
  local name=$1
  shift
  if out=$("$@" 2>&1); then
    pass=$((pass + 1))
    echo "ok   $name"
  else
    fail=$((fail + 1))
    echo "FAIL $name"
    printf '%s\n' "$out" | tail -n 15 | sed 's/^/     /'
  fi
}
# The packages.
debs=${ICV_PACKAGE_DIR:-}
if [ -z "$debs" ]; then
  debs=$(ICV_PACKAGE_DIR="$work/packages" DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS-nocheck}" \
    "$root/scripts/package.sh" | tail -n1) || { echo "0 passed, 1 failed"; exit 1; }
fi
ours=$(for f in "$debs"/*.deb; do dpkg-deb -f "$f" Package; done | grep -v -- '-dbgsym$' | sort)

# Built twice in a row in another folder, the packages are byte for byte the
# ones above.
again() {
  local f
  ICV_PACKAGE_BUILDS=2 ICV_PACKAGE_DIR="$work/again" DEB_BUILD_OPTIONS="nocheck" \
    "$root/scripts/package.sh" >/dev/null || return 1
  for f in "$debs"/*.deb; do
    cmp "$f" "$work/again/$(basename "$f")" || return 1
  done
}
check "built twice in a row in another folder: identical packages" again

# piuparts: install, purge and install again in its own clean Debian 12
# chroot, with our packages in a local repository so that apt finds the ones
# they depend on. ICV_PIUPARTS=0 leaves it out.
piuparts_run() {
  local repo="$work/repo"
  mkdir -p "$repo"
  cp "$debs"/*.deb "$repo/"
  (cd "$repo" && dpkg-scanpackages . >Packages 2>/dev/null) || return 1
  piuparts -d bookworm -m "$mirror" --bindmount "$repo" \
    --extra-repo "deb [trusted=yes] file://$repo ./" --install-purge-install \
    "$debs"/*.changes >"$work/piuparts.log" 2>&1 || { grep -E 'ERROR|FAIL' "$work/piuparts.log"; return 1; }
  grep -q 'PASS: All tests' "$work/piuparts.log"
}
if [ "${ICV_PIUPARTS:-1}" = 1 ]; then
  check "piuparts (install, purge, install again)" piuparts_run
fi

# A clean Debian 12 root with the tools the checks use.
R="$work/root"
echo "debootstrap bookworm from $mirror" >&2
debootstrap --variant=minbase bookworm "$R" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log" >&2
  echo "0 passed, 1 failed"
  exit 1
}
cat >"$R/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$R/proc"
in_root() {
  chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive sh -c "$1"
}
in_root 'apt-get update -qq && apt-get upgrade -y -qq && apt-get install -y -qq --no-install-recommends gcc libc6-dev make cmake pkg-config man-db' \
  >"$work/tools.log" 2>&1 || {
  tail -n 20 "$work/tools.log" >&2
  echo "0 passed, 1 failed"
  exit 1
}
# The C library's gconv module cache, as its own package lists it.
cache=$(in_root 'dpkg -L libc6' | grep '/gconv-modules\.cache$' | head -n1)
cache_before=$(sha256sum "$R$cache" | cut -d' ' -f1)

# in_root_is <command> <expected output>
in_root_is() {
  local got
  got=$(in_root "$1" 2>&1)
  if [ "$got" = "$2" ]; then return 0; fi
  printf 'command: %s\nexpected: %s\ngot: %s\n' "$1" "$2" "$got"
  return 1
}

mkdir -p "$R/tmp/debs" "$R/tmp/t"
for f in "$debs"/*.deb; do
  case "$(dpkg-deb -f "$f" Package)" in *-dbgsym) ;; *) cp "$f" "$R/tmp/debs/" ;; esac
done
check "apt install ./*.deb" in_root 'cd /tmp/debs && apt-get install -y -qq ./*.deb'

# 똠 (U+B620) is not in KS X 1001: transliterated, it is the eight-byte
# make-up form; without //TRANSLIT it is "?".
ddom_utf8='\353\230\240'
makeup=' a4 d4 a4 a8 a4 c7 a4 b1'
iconv_translit="printf '$ddom_utf8' | iconv -f UTF-8 -t EUC-KR-KSX1001//TRANSLIT | od -An -tx1"
# Text in KS X 1001 comes out as the C library's own EUC-KR writes it.
korean='\355\225\234\352\265\255\354\226\264 \355\205\215\354\212\244\355\212\270, \346\274\242\345\255\227 \342\200\273\n'
same_as_euckr="printf '$korean' | iconv -f UTF-8 -t EUC-KR-KSX1001 | cmp - /tmp/t/korean.euckr && echo same"
in_root "printf '$korean' | iconv -f UTF-8 -t EUC-KR > /tmp/t/korean.euckr"

cat >"$R/tmp/t/conv.c" <<'EOF'
/* Converts argv[2] (UTF-8) to the encoding argv[1] with iconv(3) and writes
   the bytes in hex, then the count of inexact conversions iconv returned, or
   EILSEQ where it stopped at a character the encoding lacks. */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    iconv_t cd = iconv_open(argv[1], "UTF-8");
    if (cd == (iconv_t)-1) { perror("iconv_open"); return 1; }
    char obuf[256], *in = argv[2], *out = obuf;
    size_t inleft = strlen(argv[2]), outleft = sizeof obuf;
    size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    int stopped = r == (size_t)-1 ? errno : 0;
    if (stopped != 0 && stopped != EILSEQ) { perror("iconv"); return 1; }
    for (char *p = obuf; p < out; p++) printf(" %02x", (unsigned char)*p);
    if (stopped == EILSEQ) printf("\nEILSEQ\n");
    else printf("\n%zu\n", r);
    return iconv_close(cd);
}
EOF
check "iconv(1) EUC-KR-KSX1001//TRANSLIT turns 똠 into the make-up form" \
  in_root_is "$iconv_translit" "$makeup"
check "iconv -l lists EUC-KR-KSX1001" in_root 'iconv -l | grep -qw "EUC-KR-KSX1001"'
check "iconv(1) EUC-KR-KSX1001 writes KS X 1001 text as the system's EUC-KR" \
  in_root_is "$same_as_euckr" same
check "C program: iconv_open(\"EUC-KR-KSX1001\", \"UTF-8\") (//TRANSLIT) turns 똠 into the make-up form" \
  in_root_is "cc -o /tmp/t/conv /tmp/t/conv.c && /tmp/t/conv EUC-KR-KSX1001//TRANSLIT \"\$(printf '$ddom_utf8')\"" \
  "$makeup
1"
check "C program: iconv_open(\"EUC-KR-KSX1001\", \"UTF-8\") stops at 똠 with EILSEQ, as the C library's converters do" \
  in_root_is "/tmp/t/conv EUC-KR-KSX1001 \"\$(printf 'a$ddom_utf8')\"" " 61
EILSEQ"
check "iconv(1) -f EUC-KR-KSX1001 reads the make-up form back as 똠" \
  in_root_is "printf '\\244\\324\\244\\250\\244\\307\\244\\261' | iconv -f EUC-KR-KSX1001 -t UTF-8" "똠"

check "icv --unmappable=translit turns 똠 (UCS-2BE) into the make-up form" \
  in_root_is "printf '\266\040' | icv --unmappable=translit 2>/dev/null | od -An -tx1" "$makeup"
check "icv -f EUC-KR -t UCS-2BE reads the make-up form back as 똠" \
  in_root_is "printf '\244\324\244\250\244\307\244\261' | icv -f EUC-KR -t UCS-2BE | od -An -tx1" " b6 20"
check "man icv" in_root 'MANPAGER=cat MANWIDTH=80 man icv 2>&1 | grep -q "UCS-2BE"'

cat >"$R/tmp/t/host.c" <<'EOF'
/* Converts 똠 (UCS-2BE) through the loader library with transliteration. */
#include <icv_host.h>
#include <stdio.h>

int main(void) {
    icv_host_error err;
    icv_host_module *m = icv_host_load("UCS-2BE", "EUC-KR", NULL, &err);
    if (m == NULL) { fprintf(stderr, "%s\n", err.message); return 1; }
    icv_host_conv *cd = icv_host_open(m, &err);
    icv_host_unload(m);
    if (cd == NULL) { fprintf(stderr, "%s\n", err.message); return 1; }
    int on = 1;
    if (icv_host_ctl(cd, ICV_HOST_CTL_SET_TRANSLIT, &on) != 0) return 1;
    char ibuf[] = {(char)0xb6, 0x20}, obuf[32], *in = ibuf, *out = obuf;
    size_t inleft = sizeof ibuf, outleft = sizeof obuf;
    if (icv_host_convert(cd, &in, &inleft, &out, &outleft) == (size_t)-1) return 1;
    icv_host_close(cd);
    for (char *p = obuf; p < out; p++) printf(" %02x", (unsigned char)*p);
    printf("\n");
    return 0;
}
EOF
cat >"$R/tmp/t/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(host_consumer C)
find_package(icv_host REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE icv_host::icv_host)
EOF
check "pkg-config --cflags --libs icv_host builds a program that converts" \
  in_root_is 'cd /tmp/t && cc -o host-pc host.c $(pkg-config --cflags --libs icv_host) && ./host-pc' "$makeup"
check "find_package(icv_host) builds a program that converts" \
  in_root_is 'cd /tmp/t && cmake -S . -B b >/dev/null && cmake --build b >/dev/null && b/host' "$makeup"

# The C library's package writes its own gconv-modules.cache (diverted while
# icv-gconv is installed) and changes the gconv directory; the file trigger
# rebuilds the cache with the name.
check "apt install --reinstall libc6" in_root 'apt-get install -y -qq --reinstall libc6'
check "reinstalling libc6 ran icv-gconv's file trigger" \
  in_root 'tail -n 30 /var/log/dpkg.log | grep -q "trigproc icv-gconv"'
check "after reinstalling libc6: iconv(1) //TRANSLIT still turns 똠 into the make-up form" \
  in_root_is "$iconv_translit" "$makeup"
check "after reinstalling libc6: the C program still does" \
  in_root_is "/tmp/t/conv EUC-KR-KSX1001//TRANSLIT \"\$(printf '$ddom_utf8')\"" "$makeup
1"

check "the C library's files are as it shipped them (dpkg --verify libc6)" \
  in_root_is 'dpkg --verify libc6' ""

# Removed (not purged), the adapter takes the name out; installed again, it
# puts it back.
check "apt remove icv-gconv" in_root 'apt-get remove -y -qq icv-gconv'
check "after remove: iconv -l no longer lists EUC-KR-KSX1001" \
  in_root '! iconv -l | grep -qw "EUC-KR-KSX1001"'
check "after remove: the C library's gconv cache is as it was" \
  test "$(sha256sum "$R$cache" | cut -d' ' -f1)" = "$cache_before"
check "installed again: iconv(1) //TRANSLIT turns 똠 into the make-up form" \
  in_root_is "apt-get install -y -qq /tmp/debs/icv-gconv_*.deb >/dev/null 2>&1; $iconv_translit" "$makeup"

# What the packages ship, by their own lists: "KIND PATH" a line, KIND the
# first letter of the mode (d a directory, l a link, - a file).
shipped() {
  local f
  for f in "$R"/tmp/debs/*.deb; do dpkg-deb -c "$f"; done |
    awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); if (p != "") print substr($1, 1, 1), p }' |
    sort -u
}
# Of that, what is missing from the root (all of it when no list is read).
missing() {
  [ -n "$(shipped)" ] || echo "no package list read"
  shipped | while read -r kind path; do
    [ "$kind" = d ] || [ -e "$R$path" ] || [ -L "$R$path" ] || echo "$path"
  done
}
# Of that, what is still in the root: every file and link, and every
# directory no other package owns; and any package of ours still known.
leftovers() {
  shipped | while read -r kind path; do
    if [ "$kind" = d ]; then
      [ -d "$R$path" ] && ! in_root "dpkg -S '$path'" >/dev/null 2>&1 && echo "$path"
    elif [ -e "$R$path" ] || [ -L "$R$path" ]; then
      echo "$path"
    fi
  done
  in_root "dpkg -l $(echo $ours) 2>/dev/null" | grep '^[a-z][a-z] ' | grep -v '^un'
  true
}
check "before purge: every file the packages list is installed" test -z "$(missing)"
check "apt purge" in_root "apt-get purge -y -qq $(echo $ours)"
check "after purge: iconv -l no longer lists EUC-KR-KSX1001" \
  in_root '! iconv -l | grep -qw "EUC-KR-KSX1001"'
check "after purge: the C library's gconv cache is as it was" \
  test "$(sha256sum "$R$cache" | cut -d' ' -f1)" = "$cache_before"
check "after purge: no file of ours is left" test -z "$(leftovers)"

check "after purge: no diversion of ours is left" \
  in_root_is "dpkg-divert --list | grep icv" ""

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
