#!/usr/bin/env bash
# Cross-builds album-dl.exe and its zip for Windows x64.
#
#   tools/windows/build.sh [BUILD_DIR [-jN]]
#
# Builds (or finds) the dependency prefix with build-deps.sh, configures BUILD_DIR
# (default build-windows) with the mingw-w64 toolchain file, builds the exe,
# album-dl-<version>-windows-x64.zip and its .sha256 (cmake/windows-zip.cmake), and checks
# that the exe imports only Windows' own DLLs.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build-windows}
jobs=${2:--j2}

prefix=$(tools/windows/build-deps.sh | tail -n 1)
[[ -f "$prefix/lib/libcurl.a" ]] || { echo "build.sh: no dependency prefix" >&2; exit 1; }

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DALBUM_DL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release ${ALBUM_DL_CMAKE_ARGS:-}
cmake --build "$build_dir" "$jobs"

# Only the DLLs every Windows has: no runtime of the compiler, no libcurl, OpenSSL or zlib.
allowed='^(ADVAPI32|bcrypt|CRYPT32|KERNEL32|msvcrt|WS2_32|USER32|ntdll)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$build_dir/src/album-dl.exe" | sed -n 's/^\s*DLL Name: //p')
echo "album-dl.exe imports: $(echo $imports)"
if grep -viE "$allowed" <<<"$imports"; then
  echo "build.sh: album-dl.exe needs a DLL that Windows does not have (above)" >&2
  exit 1
fi
ls "$build_dir"/album-dl-*-windows-x64.zip "$build_dir"/album-dl-*-windows-x64.zip.sha256
