#!/usr/bin/env bash
# Runs tools/try.sh as a newcomer would, with its own pace: checks that its text fits 80
# columns, that its CA file can be read by another user when it runs as root, then pastes
# the lines it prints into a shell, types the UID, presses Ctrl-C (SIGINT to the
# foreground process group) once the first picture has arrived, runs the last line again
# and checks that the second run fetched only the rest, each picture arriving after a wait.
#   tests/try_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d)
try_pid=""
run_pid=""
album=""
cleanup() {
  for pid in "$run_pid" "$try_pid"; do
    if [[ -n $pid ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$scratch"
  if [[ -n $album ]]; then rm -rf "$album"; fi
}
trap cleanup EXIT
fail() {
  echo "try_test: $*"
  echo "--- what make try printed:"
  cat "$scratch/out"
  exit 1
}
now_ms() { date +%s%3N; }
pictures_in() { find "$1" -type f -name '*.png' ! -name '.*' | wc -l; }

# The demo album's pictures, and the least time each takes at try.sh's own pace (800 ms,
# its last piece sent three pieces' time after the first): a lower bound that a slower
# machine only makes easier to meet.
album_pictures=9
least_ms_per_picture=700

env -u TRY_PACE TRY_SECONDS=300 "$repo_root/tools/try.sh" "$build_dir" >"$scratch/out" 2>&1 &
try_pid=$!
for _ in $(seq 300); do
  grep -q 'type the UID' "$scratch/out" && break
  kill -0 "$try_pid" 2>/dev/null || fail "it ended before it was ready"
  sleep 0.1
done
grep -q 'type the UID' "$scratch/out" || fail "it was not ready within 30 s"

wide=$(awk 'length > 80' "$scratch/out")
[[ -z $wide ]] || fail "lines wider than 80 columns: $wide"

# The lines to paste are the indented ones: three exports, the cd, the program.
grep '^  ' "$scratch/out" | sed 's/^  //' >"$scratch/paste"
uid=$(sed -n 's/.*type the UID \([0-9]*\).*/\1/p' "$scratch/out")
[[ $(wc -l <"$scratch/paste") -eq 5 && -n $uid ]] || fail "unexpected text"
ca_file=$(sed -n 's/^export SSL_CERT_FILE=//p' "$scratch/paste")
if [[ $(id -u) -eq 0 ]]; then
  runuser -u nobody -- test -r "$ca_file" || fail "user nobody cannot read $ca_file"
fi

# The first run, as pasted: stopped with Ctrl-C once a picture is stored.
{
  head -n 4 "$scratch/paste"
  echo "pwd >'$scratch/album'"
  echo "exec $(tail -n 1 "$scratch/paste")"
} >"$scratch/first.sh"
printf '%s\n' "$uid" >"$scratch/uid"
# In a process group of its own, as a terminal's foreground job is, and with SIGINT not
# ignored, as it would be for a background job without job control.
set -m
env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  bash "$scratch/first.sh" <"$scratch/uid" >"$scratch/first.out" 2>&1 &
run_pid=$!
set +m
stored=0
for _ in $(seq 600); do
  if [[ -s $scratch/album ]]; then
    album=$(cat "$scratch/album")
    stored=$(pictures_in "$album")
    ((stored > 0)) && break
  fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.05
done
((stored > 0)) || fail "no picture arrived within 30 s: $(cat "$scratch/first.out")"
kill -INT -- "-$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
stored=$(pictures_in "$album")
[[ $status -eq 130 ]] || fail "the interrupted run ended with status $status, not 130"
((stored < album_pictures)) || fail "the interrupted run stored all $stored pictures"
echo "try_test: interrupted after $stored of $album_pictures pictures"

# The last line again, in the same folder.
{
  head -n 3 "$scratch/paste"
  echo "cd '$album'"
  tail -n 1 "$scratch/paste"
} >"$scratch/second.sh"
started=$(now_ms)
status=0
output=$(printf '%s\n' "$uid" | env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  bash "$scratch/second.sh" 2>&1) || status=$?
took=$(($(now_ms) - started))
if [[ $status -ne 0 || $output != *下载完毕 ]]; then
  fail "the second run ended with status $status: $output"
fi
total=$(pictures_in "$album")
[[ $total -eq $album_pictures ]] || fail "the album holds $total pictures, not $album_pictures"
missing=$((album_pictures - stored))
least=$((missing * least_ms_per_picture))
echo "try_test: the second run fetched the other $missing pictures in $took ms (at least $least ms: each after a wait)"
((took >= least)) || fail "the $missing pictures came in $took ms: they were not paced"
