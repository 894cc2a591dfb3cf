#!/usr/bin/env bash
# Starts the stand-in service with the demo album for trying album-dl by hand, and prints
# what to paste into another terminal: the two service addresses, the CA file to trust and
# the UID to type. The pictures come at a pace that leaves time to press Ctrl-C, run again
# and watch the run go on where it stopped. Runs until Ctrl-C (or TRY_SECONDS, default an
# hour); the stand-in's certificate and files go when it ends.
#
# usage: tools/try.sh BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
# shellcheck source=tools/standin-start.sh
source "$(dirname "${BASH_SOURCE[0]}")/standin-start.sh"

work_dir=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_demo_standin "$build_dir" "$work_dir" --seconds "${TRY_SECONDS:-3600}" --pace "${TRY_PACE:-40000}"

cat <<TEXT
The stand-in service runs at $base_url with the demo album; Ctrl-C here stops it.
In another terminal, paste:

  export ALBUM_DL_PROFILE_BASE=$base_url
  export ALBUM_DL_API_BASE=$base_url
  export SSL_CERT_FILE=$ca_file
  mkdir -p /tmp/album-dl-try && cd /tmp/album-dl-try && $album_dl

and type the UID 20260401 at its prompt. Press Ctrl-C while the pictures come, run the
last line again, and it fetches only what is missing.
TEXT
wait "$server_pid"
