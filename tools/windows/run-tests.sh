#!/usr/bin/env bash
# Runs the tests of a Windows build through Wine.
#
#   tools/windows/run-tests.sh BUILD_DIR [ctest options...]
#
# 1. The unit tests of BUILD_DIR (cross-built), through ctest with Wine as the emulator.
# 2. The end-to-end tests with album-dl.exe in place of the Linux program: the test runner
#    and the stand-in service stay Linux programs, built in BUILD_DIR-e2e, and talk to the
#    exe over HTTPS on 127.0.0.1 (ALBUM_DL_WINDOWS_E2E=0 leaves them out). Then the exe on
#    a console, and the kill-and-resume tests.
# One Wine prefix is made for the run in a temporary folder, and its Wine server is kept
# running; every test process gets it through WINEPREFIX (a test that gives a child a new
# HOME would otherwise make a new prefix of 700 MB). The prefix is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:?usage: $0 BUILD_DIR [ctest options...]}
shift
e2e_dir=${build_dir}-e2e

cmake --build "$build_dir" -j2 --target album_windows_unit_tests

scratch=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-wine.XXXXXX")
cleanup() {
  tools/windows/wine-prefix.sh --remove "$scratch/prefix" || true
  rm -rf "$scratch"
}
trap cleanup EXIT
eval "$(tools/windows/wine-prefix.sh "$scratch/prefix")"

status=0
# tools/run-tests.sh names skipped tests, and under CI fails on any not allowed.
tools/run-tests.sh "$build_dir" "$@" || status=1

if [[ "${ALBUM_DL_WINDOWS_E2E:-1}" != 0 ]]; then
  # The end-to-end runner starts the program with an environment of its own; the wrapper
  # carries the prefix of this run.
  mkdir -p "$e2e_dir"
  sed -e "s|@WINEPREFIX@|$WINEPREFIX|" -e "s|@EXE@|$PWD/$build_dir/src/album-dl.exe|" \
    tools/windows/album-dl-wine.in >"$e2e_dir/album-dl-wine"
  chmod +x "$e2e_dir/album-dl-wine"
  cmake -S . -B "$e2e_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DALBUM_DL_E2E_PROGRAM="$PWD/$e2e_dir/album-dl-wine" -DALBUM_DL_E2E_WINDOWS=ON >/dev/null
  cmake --build "$e2e_dir" -j2 --target album_e2e_tests album_robustness_tests \
    album_wine_console_tests
  # Every end-to-end test runs against the exe; where Windows differs by design, the tests
  # expect its results (doc/testing.md says what runs under Wine, and why not the rest).
  tools/run-tests.sh "$e2e_dir" -R '^e2e\.' "$@" || status=1
  # The exe on a console: Wine presents the test's pseudo-terminals as one.
  tools/run-tests.sh "$e2e_dir" -R '^wine_console\.' "$@" || status=1
  # The exe against nginx over HTTP/2, and the Windows certificate store of this prefix;
  # then one album from nginx and from caddy, each on one connection.
  tools/run-tests.sh "$e2e_dir" -R '^(wine_tls|connections)\.' "$@" || status=1
  # Kill-and-resume against the exe: SIGKILL ends the Wine process that runs it, and a
  # SIGINT reaches it as Ctrl-C. Then the hostile answers, which reach the exe's libcurl
  # and OpenSSL over real TLS.
  tools/run-tests.sh "$e2e_dir" \
    -R '^robust\.(killed_runs\.|killed_while_publishing\.|small_album\.a_run_killed|hostile_answers\.)' ||
    status=1
fi
exit $status
