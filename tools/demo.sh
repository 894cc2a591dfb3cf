#!/usr/bin/env bash
# Runs album-dl against the local stand-in service on 127.0.0.1 and shows what it saved.
#
# usage: tools/demo.sh BUILD_DIR
# DEMO_PACE=MILLISECONDS makes each picture take that long to come, so the progress line
# can be watched when the demo runs on a terminal (e.g. DEMO_PACE=800).
# The pictures land in demo-run/ at the top of the repository (made afresh each run).
# Exits with album-dl's status.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run_dir="$repo_root/demo-run"
demo_uid=20260401
# shellcheck source=tools/standin-start.sh
source "$repo_root/tools/standin-start.sh"

work_dir=$(mktemp -d)
server_pid=""
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work_dir"
}
trap cleanup EXIT

start_demo_standin "$build_dir" "$work_dir" --seconds 300 --pace "${DEMO_PACE:-0}"
server_log="$work_dir/standin.log"
echo "Stand-in service at $base_url; user id $demo_uid"
echo

rm -rf "$run_dir"
mkdir -p "$run_dir"
cd "$run_dir"

status=0
# The UID comes through a pipe, so no terminal echoes it: it is shown after the prompt, as
# if typed. album-dl writes each line out whole as it makes it; sed -u passes it on at once.
printf '%s\n' "$demo_uid" |
  env ALBUM_DL_PROFILE_BASE="$base_url" ALBUM_DL_API_BASE="$base_url" \
    SSL_CERT_FILE="$ca_file" https_proxy= HTTPS_PROXY= ALL_PROXY= all_proxy= \
    "$album_dl" | sed -u "1s/^请输入UID：/&$demo_uid\n/" || status=${PIPESTATUS[1]}
echo "album-dl exited with status $status"

stop_server
echo
echo "Requests the stand-in service received:"
grep -E '^[A-Z]+ /' "$server_log" | sed 's/^/  /' || true

echo
echo "Files in demo-run/:"
find . -type f -print0 | sort -z | xargs -0 -r ls -l
if command -v file >/dev/null 2>&1; then
  echo
  find . -type f -print0 | sort -z | xargs -0 -r file
fi
exit "$status"
