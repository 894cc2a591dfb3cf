#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks that the program
# and its manual page are in place, that the page renders, and what the package needs.
#   tests/package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'album-dl_*.deb' | head -n 1)
[[ -n $deb ]] || fail "no package was made"

dpkg -x "$deb" "$scratch/root"
[[ -x $scratch/root/usr/bin/album-dl ]] || fail "usr/bin/album-dl is missing"
[[ -f $scratch/root/usr/share/man/man1/album-dl.1 ]] || fail "the manual page is missing"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libcurl4 libstdc++6 ca-certificates; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/album-dl.1" 2>/dev/null | col -b)
for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES NOTES EXAMPLES \
  "SEE ALSO" ALBUM_DL_PROFILE_BASE ALBUM_DL_API_BASE SSL_CERT_FILE https_proxy Resuming \
  请输入UID： 下载完毕; do
  [[ $page == *"$heading"* ]] || fail "the rendered page lacks '$heading'"
done

# The unpacked program runs: with no input it prints its prompt and fails.
status=0
out=$("$scratch/root/usr/bin/album-dl" </dev/null 2>"$scratch/err") || status=$?
[[ $status -eq 1 ]] || fail "album-dl from the package exited $status"
[[ $out == "请输入UID：" ]] || fail "album-dl from the package printed '$out'"
echo "package test: $(basename "$deb") installs album-dl and its manual page"
