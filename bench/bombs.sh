#!/usr/bin/env bash
# Peak memory of album-dl against bodies that no program should hold whole: compressed
# bombs (gzip, deflate, br, zstd) on a picture (4 GiB decoded) and on a listing page
# (1 GiB decoded), a listing whose one description is 1 GiB of 0xFF bytes (gzip), a
# listing of nested brackets just under the 16 MiB bound of a text page, a picture that
# answers 302 with a chunked body of 1.25 GiB (and one with an endless body), and a small
# chunked picture followed by 240 MiB of trailer lines. Each is served by album-standin
# --bomb over HTTPS on 127.0.0.1, and album-dl runs against it under /usr/bin/time. A run
# may use at most 1.25 GiB (PASS), whatever the service sends.
#
#   bench/bombs.sh [BUILD_DIR]          (default build; needs src/album-dl, tools/album-standin)
#
# Environment:
#   BOMBS           the kinds to run, by name (default: all of them, in the order above)
#   RUN_SECONDS     each run is killed after this long (default 300)
#   MEMORY_CAP_MIB  album-dl's address space is capped at this (ulimit -v), so that a run
#                   that would take all memory stops first on a shared machine; a MISS
#                   close to it means "at least" (default 12288; 0: no cap). A cap low
#                   enough to stop a run early can hide a MISS.
#
# Prints one row per input: peak resident memory, PASS/MISS against 1.25 GiB, album-dl's
# exit status (137: killed at RUN_SECONDS) and the last line it wrote to standard error.
# Exit status: 0 when every input passed, 1 when any missed, 2 on a setup failure.
set -euo pipefail
export LC_ALL=C

build_dir=$(realpath "${1:-build}")
album_dl="$build_dir/src/album-dl"
standin="$build_dir/tools/album-standin"
run_seconds=${RUN_SECONDS:-300}
cap_mib=${MEMORY_CAP_MIB:-12288}
limit_kib=$((1280 * 1024))
all_bombs="picture-gzip picture-deflate picture-br picture-zstd listing-gzip listing-deflate
  listing-br listing-zstd listing-ff-gzip listing-brackets picture-redirect-body
  picture-redirect-endless picture-trailers"
bombs=${BOMBS:-$all_bombs}
uid=20260402

for program in "$album_dl" "$standin"; do
  [[ -x $program ]] || { echo "bombs: $program is missing; run 'make build' first" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "bombs: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }
[[ $run_seconds =~ ^[1-9][0-9]*$ && $cap_mib =~ ^[0-9]+$ ]] || {
  echo "bombs: RUN_SECONDS must be a positive number and MEMORY_CAP_MIB a number" >&2
  exit 2
}

# shellcheck source=tools/standin-start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tools/standin-start.sh"

work=$(mktemp -d)
server_pid=""
trap 'stop_background server_pid; rm -rf "$work"' EXIT

# Starts the stand-in serving bomb $1; sets base_url.
start_server() {
  local ready="$work/ready"
  rm -f "$ready"
  "$standin" --bomb "$1" --ready-file "$ready" --ca-file "$work/ca.pem" \
    --seconds $((run_seconds + 60)) 2>"$work/standin.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [[ -s $ready ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $ready ]]; then
    echo "bombs: the stand-in did not start for $1:" >&2
    cat "$work/standin.log" >&2
    exit 2
  fi
  base_url=$(head -n 1 "$ready")
}

describe() {
  case "$1" in
    picture-redirect-body) echo "302 with a 1.25 GiB chunked body" ;;
    picture-redirect-endless) echo "302 with an endless chunked body" ;;
    picture-trailers) echo "small chunked picture, 240 MiB of trailers" ;;
    picture-*) echo "picture, 4 GiB of zeros, ${1#picture-}" ;;
    listing-ff-gzip) echo "listing, 1 GiB of 0xFF in a string, gzip" ;;
    listing-brackets) echo "listing, <16 MiB of nested brackets" ;;
    listing-*) echo "listing, 1 GiB of zeros, ${1#listing-}" ;;
  esac
}

printf '%-24s %-42s %10s  %-4s  %4s  %s\n' input body "peak MiB" "" exit "last line of stderr"
missed=0
for bomb in $bombs; do
  start_server "$bomb"
  run_dir="$work/run"
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  status=0
  (
    cd "$run_dir"
    if ((cap_mib > 0)); then ulimit -v $((cap_mib * 1024)); fi
    printf '%s\n' "$uid" |
      exec env ALBUM_DL_PROFILE_BASE="$base_url" ALBUM_DL_API_BASE="$base_url" \
        SSL_CERT_FILE="$work/ca.pem" https_proxy= HTTPS_PROXY= ALL_PROXY= all_proxy= \
        /usr/bin/time -f %M -o "$work/rss" timeout --foreground -s KILL "$run_seconds" "$album_dl" \
        >"$work/out" 2>"$work/err"
  ) || status=$?
  stop_background server_pid
  rm -rf "$run_dir"

  peak_kib=$(tail -n 1 "$work/rss" 2>/dev/null || true)
  [[ $peak_kib =~ ^[0-9]+$ ]] || peak_kib=0
  verdict=PASS
  if ((peak_kib == 0 || peak_kib > limit_kib)); then
    verdict=MISS
    missed=1
  fi
  last_line=$(grep -v '^Command ' "$work/err" | tail -n 1 | cut -c 1-100 || true)
  printf '%-24s %-42s %10d  %-4s  %4d  %s\n' "$bomb" "$(describe "$bomb")" \
    $((peak_kib / 1024)) "$verdict" "$status" "$last_line"
done
exit "$missed"
