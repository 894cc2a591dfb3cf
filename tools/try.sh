#!/usr/bin/env bash
# Starts the stand-in service with the demo album for trying album-dl by hand, and prints
# what to paste into another terminal: the two service addresses, the CA file to trust, a
# new empty scratch folder to go to and the program to run, and the UID to type. Each
# picture takes TRY_PACE milliseconds (800 by default) to come, which leaves time to press
# Ctrl-C, run the program again and watch it go on where it stopped. Runs until Ctrl-C
# (or TRY_SECONDS, default an hour), which ends it with status 0; the stand-in's
# certificate and files go when it ends.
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
pace_ms=${TRY_PACE:-800}

work_dir=$(mktemp -d)
# Whoever pastes the lines may be another user than the one make try runs as (such as
# root): the CA file is for everyone to read. The folder holds nothing secret.
chmod 755 "$work_dir"
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work_dir"
}
trap cleanup EXIT
# Ctrl-C is how this ends: not a failure, so make reports none.
trap 'echo; echo "The stand-in service has stopped."; exit 0' INT
trap 'exit 143' TERM HUP

start_demo_standin "$build_dir" "$work_dir" --seconds "${TRY_SECONDS:-3600}" --pace "$pace_ms"
chmod 644 "$ca_file"
seconds=$(printf '%d.%d' $((pace_ms / 1000)) $((pace_ms % 1000 / 100)))

cat <<TEXT
The stand-in service runs at $base_url with a demo album of 9
pictures, each taking about $seconds s to come. Ctrl-C here stops it.
In a second terminal, paste these lines (the fourth makes a new empty folder
and goes to it; the album lands there):

  export ALBUM_DL_PROFILE_BASE=$base_url
  export ALBUM_DL_API_BASE=$base_url
  export SSL_CERT_FILE=$ca_file
  cd "\$(mktemp -d -t album-dl-try.XXXXXX)"
  $album_dl

At its prompt, type the UID 20260401 and press Enter. Press Ctrl-C while the
pictures come, then run the last line again: it fetches only what is missing.
TEXT
wait "$server_pid"
