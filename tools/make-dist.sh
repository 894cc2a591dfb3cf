#!/usr/bin/env bash
# Makes the source tarball album-dl-<version>.tar.xz of the committed tree (HEAD) in OUT_DIR.
# It carries .source-date-epoch, the time of that commit, which a build without git history
# takes as the release's time; the entries carry that time too, so the same commit always
# gives the same tarball.
#   tools/make-dist.sh OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$1

command -v git >/dev/null && git rev-parse --verify -q HEAD >/dev/null ||
  { echo "make-dist: the tarball is made from git's HEAD; this is no git clone" >&2; exit 1; }
version=$(sed -nE 's/^project\(album-dl VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "make-dist: no version in CMakeLists.txt" >&2; exit 1; }
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "make-dist: uncommitted changes are left out; the tarball holds HEAD" >&2
fi

name=album-dl-$version
mkdir -p "$out_dir"
tarball=$out_dir/$name.tar.xz
git -c tar.umask=0022 archive --format=tar --prefix="$name/" \
  --add-virtual-file="$name/.source-date-epoch:$(git log -1 --format=%ct HEAD)"$'\n' HEAD |
  xz -6 -T1 >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
