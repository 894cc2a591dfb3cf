#!/usr/bin/env bash
# Runs tools/try.sh as a newcomer would, pastes the lines it prints into a shell with the
# UID typed, and checks that the run finished and the album arrived.
#   tests/try_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d)
try_pid=""
cleanup() {
  if [[ -n $try_pid ]]; then
    kill "$try_pid" 2>/dev/null || true
    wait "$try_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch" /tmp/album-dl-try
}
trap cleanup EXIT

TRY_SECONDS=120 TRY_PACE=0 "$repo_root/tools/try.sh" "$build_dir" >"$scratch/out" 2>&1 &
try_pid=$!
for _ in $(seq 200); do
  grep -q 'type the UID' "$scratch/out" && break
  kill -0 "$try_pid" 2>/dev/null || { cat "$scratch/out"; exit 1; }
  sleep 0.1
done
# The lines to paste are the indented ones.
grep '^  ' "$scratch/out" >"$scratch/paste.sh"
uid=$(sed -n 's/.*type the UID \([0-9]*\).*/\1/p' "$scratch/out")
[[ $(wc -l <"$scratch/paste.sh") -eq 4 && -n $uid ]] || { echo "try_test: unexpected text:"; cat "$scratch/out"; exit 1; }
rm -rf /tmp/album-dl-try
status=0
output=$(printf '%s\n' "$uid" | env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY bash "$scratch/paste.sh") || status=$?
if [[ $status -ne 0 || $output != *下载完毕 ]]; then
  echo "try_test: the pasted run ended with status $status:"
  echo "$output"
  exit 1
fi
pictures=$(find /tmp/album-dl-try -type f | wc -l)
echo "try_test: the pasted run stored $pictures pictures and ended with 下载完毕"
[[ $pictures -gt 0 ]]
