#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks what a distributor
# checks: the program, its compressed manual page that renders, the copyright file and the
# changelog in Debian's formats, the control fields, and lintian's verdict.
#   tests/package_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build_dir" && umask 022 && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/out/album-dl_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $(basename "$deb") was made: $(ls "$scratch/out")"

dpkg -x "$deb" "$scratch/root"
root=$scratch/root
doc=$root/usr/share/doc/album-dl
[[ -x $root/usr/bin/album-dl ]] || fail "usr/bin/album-dl is missing"

# Control fields: the version, a maintainer, an extended description, and each dependency
# once, libcurl4 at the version whose options the program sets.
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in "libcurl4 (>= 7.85.0)" libstdc++6 ca-certificates zlib1g libbrotli1 libzstd1; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
duplicates=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ ]+).*/\1/' | sort | uniq -d)
[[ -z $duplicates ]] || fail "Depends names $duplicates more than once: $depends"
[[ $(dpkg-deb -f "$deb" Description | wc -l) -gt 2 ]] || fail "the description has no extended part"

# The copyright file is machine-readable and carries the notices of what the binary holds.
copyright=$(cat "$doc/copyright") || fail "usr/share/doc/album-dl/copyright is missing"
[[ $(head -n 1 <<<"$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file is not in the machine-readable format"
for notice in "the album-dl developers" "Niels Lohmann" "License: Expat" \
  'THE SOFTWARE IS PROVIDED "AS IS"'; do
  [[ $copyright == *"$notice"* ]] || fail "the copyright file lacks '$notice'"
done

# The changelog: Debian's format, compressed, its newest entry this version.
gzip -t "$doc/changelog.gz" || fail "usr/share/doc/album-dl/changelog.gz is missing or broken"
changelog=$(zcat "$doc/changelog.gz")
[[ $(head -n 1 <<<"$changelog") == "album-dl ($version) unstable; urgency=medium" ]] ||
  fail "the changelog begins '$(head -n 1 <<<"$changelog")'"
grep -qE '^ -- .+ <.+@.+>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} ' <<<"$changelog" ||
  fail "the changelog has no signature line"

# The manual page is compressed, and only compressed.
page_file=$root/usr/share/man/man1/album-dl.1.gz
gzip -t "$page_file" || fail "usr/share/man/man1/album-dl.1.gz is missing or broken"
[[ ! -e $root/usr/share/man/man1/album-dl.1 ]] || fail "the manual page is there uncompressed too"
page=$(MANWIDTH=80 man -l "$page_file" 2>/dev/null | col -b)
for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES NOTES EXAMPLES \
  "SEE ALSO" ALBUM_DL_PROFILE_BASE ALBUM_DL_API_BASE SSL_CERT_FILE https_proxy Resuming \
  请输入UID： 下载完毕 "album-dl $version"; do
  [[ $page == *"$heading"* ]] || fail "the rendered page lacks '$heading'"
done

# Debian's checker: no error, no warning, no pedantic tag (notes of information may stay).
lintian --pedantic --fail-on error,warning,pedantic --no-tag-display-limit "$deb" \
  >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log" >&2; fail "lintian --pedantic fails the package"; }

# The unpacked program runs: with no input it prints its prompt and fails.
status=0
out=$("$root/usr/bin/album-dl" </dev/null 2>"$scratch/err") || status=$?
[[ $status -eq 1 ]] || fail "album-dl from the package exited $status"
[[ $out == "请输入UID：" ]] || fail "album-dl from the package printed '$out'"
echo "package test: $(basename "$deb") passes lintian --pedantic"
