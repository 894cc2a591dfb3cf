#!/usr/bin/env bash
# make dist, then what a user does with the tarball: unpack it where there is no git
# history, make install into a scratch prefix, and make uninstall. Checks that the tarball
# holds the committed tree and its time stamp, that make install never calls apt-get, builds
# no tests, installs a stripped program whose manual page carries the release's date, and
# that make uninstall removes every file it installed.
#   tests/dist_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "dist test: $*" >&2; exit 1; }

tarball=$("$source_dir/tools/make-dist.sh" "$scratch/dist" 2>/dev/null | tail -n 1)
[[ $tarball == "$scratch/dist/album-dl-$version.tar.xz" ]] || fail "make-dist made '$tarball'"
listing=$(tar tJf "$tarball")
for entry in CMakeLists.txt Makefile NEWS LICENSE README.md .source-date-epoch src/main.cpp; do
  grep -qxF "album-dl-$version/$entry" <<<"$listing" || fail "the tarball lacks $entry"
done
# Only the committed tree: no build folder or anything else git does not track.
tracked=$(git -C "$source_dir" ls-tree -r --name-only HEAD | sed "s|^|album-dl-$version/|" | sort)
extra=$(grep -v '/$' <<<"$listing" | grep -vxF "album-dl-$version/.source-date-epoch" | sort |
  comm -23 - <(echo "$tracked"))
[[ -z $extra ]] || fail "the tarball holds files git does not track: $(head -n 3 <<<"$extra")"

tar xJf "$tarball" -C "$scratch"
tree=$scratch/album-dl-$version
stamp=$(cat "$tree/.source-date-epoch")
[[ $stamp == "$(git -C "$source_dir" log -1 --format=%ct HEAD)" ]] || fail "the stamp is '$stamp'"

# apt-get that records being called and fails.
mkdir "$scratch/bin"
printf '#!/bin/sh\necho "$@" >>"%s"\nexit 1\n' "$scratch/apt-get-called" >"$scratch/bin/apt-get"
chmod +x "$scratch/bin/apt-get"

prefix=$scratch/prefix
(cd "$tree" && env -u SOURCE_DATE_EPOCH -u CI -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$scratch/bin:$PATH" \
  make install PREFIX="$prefix" JOBS=2 >"$scratch/install.log" 2>&1) ||
  { tail -n 30 "$scratch/install.log" >&2; fail "make install failed"; }
[[ ! -e $scratch/apt-get-called ]] || fail "make install ran apt-get $(cat "$scratch/apt-get-called")"
[[ -z $(find "$tree/build-install" -name '*_tests' -o -name album-standin) ]] ||
  fail "make install built tests or the stand-in"

[[ -x $prefix/bin/album-dl ]] || fail "bin/album-dl was not installed"
file "$prefix/bin/album-dl" | grep -q ', stripped' || fail "bin/album-dl is not stripped"
for installed in share/man/man1/album-dl.1.gz share/doc/album-dl/copyright \
  share/doc/album-dl/changelog.gz; do
  [[ -f $prefix/$installed ]] || fail "$installed was not installed"
done
release_date=$(date -u -d "@$stamp" +%Y-%m-%d)
zcat "$prefix/share/man/man1/album-dl.1.gz" | head -n 1 |
  grep -qF "\"$release_date\" \"album-dl $version\"" ||
  fail "the manual page's title line is '$(zcat "$prefix/share/man/man1/album-dl.1.gz" | head -n 1)', not of $release_date"

(cd "$tree" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make uninstall >"$scratch/uninstall.log" 2>&1) ||
  { cat "$scratch/uninstall.log" >&2; fail "make uninstall failed"; }
left=$(find "$prefix" -type f)
[[ -z $left ]] || fail "make uninstall left $left"
[[ ! -e $prefix/share/doc/album-dl ]] || fail "make uninstall left share/doc/album-dl"
echo "dist test: album-dl-$version.tar.xz installs and uninstalls"
