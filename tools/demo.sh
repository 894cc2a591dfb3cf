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
cleanup() {
  stop_background server_pid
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
# album-dl's standard output goes to a regular file, not through a pipe: album-dl draws its
# progress line on a terminal only when no line of its own can still be on its way there
# through a pipe. So on a terminal the progress line shows while the pictures come, and
# the lines album-dl wrote are shown when it is done, below its summary. The UID came
# through a pipe, which no terminal echoes: it is shown after the prompt, as if typed.
output="$work_dir/album-dl.out"
printf '%s\n' "$demo_uid" |
  env ALBUM_DL_PROFILE_BASE="$base_url" ALBUM_DL_API_BASE="$base_url" \
    SSL_CERT_FILE="$ca_file" https_proxy= HTTPS_PROXY= ALL_PROXY= all_proxy= \
    "$album_dl" >"$output" || status=$?
echo "album-dl wrote:"
sed "1s/^请输入UID：/&$demo_uid\n/" "$output"
echo "album-dl exited with status $status"

stop_background server_pid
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
