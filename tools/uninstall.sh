#!/usr/bin/env bash
# Removes the files a `cmake --install` listed in its install_manifest.txt (under DESTDIR,
# as they were installed), then the folders of album-dl's own that this leaves empty.
#   tools/uninstall.sh BUILD_DIR/install_manifest.txt
set -euo pipefail
manifest=$1
[[ -f $manifest ]] || { echo "uninstall: $manifest not found: nothing was installed from this build" >&2; exit 1; }

while IFS= read -r file; do
  [[ -n $file ]] || continue
  path=${DESTDIR:-}$file
  if [[ -e $path || -L $path ]]; then
    rm -f -- "$path"
    echo "removed $path"
  fi
  # The documentation folder is album-dl's own; shared folders such as bin stay.
  folder=$(dirname -- "$path")
  if [[ $(basename -- "$folder") == album-dl ]]; then
    rmdir --ignore-fail-on-non-empty -- "$folder"
  fi
done < <(cat -- "$manifest"; echo)
