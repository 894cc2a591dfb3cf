#!/usr/bin/env bash
# Builds the Debian package twice, from two clones of REVISION (default HEAD) at different
# paths, one after the other, and fails unless the two packages are bit-identical.
#   tools/check-reproducible.sh [REVISION]        environment: JOBS (default 2)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
revision=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
jobs=-j${JOBS:-2}
# As make package: cpack gives the .deb's folders and members the modes of the umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Clones REVISION to CLONE, builds the program and its package with the tests off, and copies
# the package to OUT.
package_from() {
  local clone=$1 out=$2
  git clone -q --no-hardlinks "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$revision"
  cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_TESTS=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; return 1; }
  cmake --build "$clone/build" "$jobs" --target package >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; return 1; }
  cp "$clone"/build/album-dl_*_amd64.deb "$out"
}

package_from "$work/one/album-dl" "$work/one.deb"
package_from "$work/two/a/much/longer/path/album-dl-clone" "$work/two.deb"
sha256sum "$work/one.deb" "$work/two.deb" | sed "s|$work/||"
if ! cmp -s "$work/one.deb" "$work/two.deb"; then
  echo "check-reproducible: the two packages differ; first differing bytes:" >&2
  cmp -l "$work/one.deb" "$work/two.deb" | head -n 10 >&2 || true
  for deb in one two; do
    mkdir "$work/$deb-root" && dpkg -x "$work/$deb.deb" "$work/$deb-root"
  done
  diff -r "$work/one-root" "$work/two-root" >&2 || true
  exit 1
fi
echo "check-reproducible: the packages from two paths are identical"
