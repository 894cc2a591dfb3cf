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
album_dl="$build_dir/src/album-dl"
standin="$build_dir/tools/album-standin"
for program in "$album_dl" "$standin"; do
  if [[ ! -x $program ]]; then
    echo "try: $program is missing; run 'make try' (or build it first)" >&2
    exit 2
  fi
done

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

ready_file="$work_dir/ready"
ca_file="$work_dir/ca.pem"
(cd "$work_dir" && exec "$standin" --demo --ready-file "$ready_file" --ca-file "$ca_file" \
  --seconds "${TRY_SECONDS:-3600}" --pace "${TRY_PACE:-40000}") 2>"$work_dir/standin.log" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s $ready_file ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "try: the stand-in service did not start:" >&2
    cat "$work_dir/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $ready_file ]] || { echo "try: the stand-in service was not ready within 10 s" >&2; exit 1; }
base_url=$(head -n 1 "$ready_file")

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
