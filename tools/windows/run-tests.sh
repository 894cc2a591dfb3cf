#!/usr/bin/env bash
# Runs the tests of a Windows build through ctest and Wine.
#
#   tools/windows/run-tests.sh BUILD_DIR [ctest options...]
#
# One Wine prefix is made for the run in a temporary folder, and its Wine server is kept
# running; every test process gets it through WINEPREFIX (a test that gives a child a new
# HOME would otherwise make a new prefix of 700 MB). The prefix is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:?usage: $0 BUILD_DIR [ctest options...]}
shift

cmake --build "$build_dir" -j2 --target album_windows_unit_tests

scratch=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-wine.XXXXXX")
cleanup() {
  tools/windows/wine-prefix.sh --remove "$scratch/prefix" || true
  rm -rf "$scratch"
}
trap cleanup EXIT
eval "$(tools/windows/wine-prefix.sh "$scratch/prefix")"

ctest --test-dir "$build_dir" --output-on-failure "$@"
