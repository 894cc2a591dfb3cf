#!/usr/bin/env bash
# Packs the Windows zip, and writes its SHA-256 beside it as ZIP.sha256 in the form that
# `sha256sum -c` reads ("<hex>  <zip's name>").
#
#   tools/windows/pack-zip.sh ZIP EPOCH STRIP EXE TEXT...
#
# The zip holds album-dl.exe (EXE, stripped with STRIP), then the TEXTs, in that order.
# The same files and EPOCH give the same zip, bit for bit: every entry carries the time
# EPOCH (seconds since 1970, UTC) and a fixed mode (755 for the exe, 644 for the texts,
# whatever the umask), and nothing else of the build machine (no owner, no access or
# change time). The stripped exe's PE header carries EPOCH too. The files are gathered in ZIP without .zip, a folder that is made anew.
# Called by the zip's rule in cmake/windows-zip.cmake.
set -euo pipefail

die() { echo "pack-zip: $*" >&2; exit 1; }

(($# >= 4)) || die "usage: $0 ZIP EPOCH STRIP EXE TEXT..."
zip_path=$(realpath -m "$1") epoch=$2 strip=$3 exe=$4
shift 4
[[ $zip_path == *.zip ]] || die "'$zip_path' does not end in .zip"
[[ $epoch =~ ^[0-9]+$ ]] || die "the release time '$epoch' is not a number of seconds"

stage=${zip_path%.zip}
rm -rf "$stage"
mkdir "$stage"
cp "$exe" "$stage/album-dl.exe"
# strip writes a time into the PE header: the time it runs, or SOURCE_DATE_EPOCH.
SOURCE_DATE_EPOCH=$epoch "$strip" "$stage/album-dl.exe"
chmod 755 "$stage/album-dl.exe"
names=(album-dl.exe)
for text in "$@"; do
  cp "$text" "$stage/"
  chmod 644 "$stage/${text##*/}"
  names+=("${text##*/}")
done
touch -d "@$epoch" "${names[@]/#/$stage/}"

# -X leaves out the extra fields (owner, and times beside the DOS time); -D the folder
# entries. A zip's DOS time is a local time, so it is taken in UTC. ZIPOPT and ZIP would add
# options of the caller's. An existing zip would be updated, not replaced: a new one is
# written to a temporary name and renamed into place with its checksum.
tmp=$zip_path.new
rm -f "$tmp"
(cd "$stage" && env -u ZIPOPT -u ZIP TZ=UTC0 zip -X -D -9 -q "$tmp" "${names[@]}") ||
  die "zip failed"
hash=$(sha256sum <"$tmp" | cut -d ' ' -f 1)
printf '%s  %s\n' "$hash" "${zip_path##*/}" >"$zip_path.sha256.new"
mv -f "$tmp" "$zip_path"
mv -f "$zip_path.sha256.new" "$zip_path.sha256"
