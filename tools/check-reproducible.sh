#!/usr/bin/env bash
# Builds the Debian package (deb) or the Windows zip with its exe (windows) twice, from two
# clones of REVISION (default HEAD) at different paths, one after the other, and fails
# unless the two are bit-identical.
#   tools/check-reproducible.sh deb|windows [REVISION]      environment: JOBS (default 2)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-}
[[ $what == deb || $what == windows ]] || { echo "usage: $0 deb|windows [REVISION]" >&2; exit 2; }
revision=$(git -C "$repo" rev-parse --verify "${2:-HEAD}^{commit}")
jobs=-j${JOBS:-2}
# As make package: cpack gives the .deb's folders and members the modes of the umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Clones REVISION to CLONE, builds it with the tests off, and copies what it made to OUT.
build_from() {
  local clone=$1 out=$2
  git clone -q --no-hardlinks "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$revision"
  if [[ $what == deb ]]; then
    cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_TESTS=OFF \
      >"$work/build.log" 2>&1 &&
      cmake --build "$clone/build" "$jobs" --target package >>"$work/build.log" 2>&1 ||
      { tail -n 30 "$work/build.log" >&2; return 1; }
    cp "$clone"/build/album-dl_*.deb "$out"
  else
    (cd "$clone" && ALBUM_DL_CMAKE_ARGS=-DALBUM_DL_TESTS=OFF \
      tools/windows/build.sh build-windows "$jobs") >"$work/build.log" 2>&1 ||
      { tail -n 30 "$work/build.log" >&2; return 1; }
    cp "$clone"/build-windows/album-dl-*-windows-x64.zip "$out"
  fi
}

build_from "$work/one/album-dl" "$work/one.out"
build_from "$work/two/a/much/longer/path/album-dl-clone" "$work/two.out"
sha256sum "$work/one.out" "$work/two.out" | sed "s|$work/||"
if ! cmp -s "$work/one.out" "$work/two.out"; then
  echo "check-reproducible: the two builds differ; first differing bytes:" >&2
  cmp -l "$work/one.out" "$work/two.out" | head -n 10 >&2 || true
  for build in one two; do
    mkdir "$work/$build-files"
    if [[ $what == deb ]]; then
      dpkg -x "$work/$build.out" "$work/$build-files"
    else
      unzip -q "$work/$build.out" -d "$work/$build-files"
    fi
  done
  diff -r "$work/one-files" "$work/two-files" >&2 || true
  exit 1
fi
echo "check-reproducible: the $what builds from two paths are identical"
