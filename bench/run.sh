#!/usr/bin/env bash
# The album-dl benchmark: album-dl against one curl process fetching the same addresses
# in the same order (the floor), over HTTPS from a local nginx. See bench/README.md.
#
#   bench/run.sh [PATH_TO_ALBUM_DL]          (default build/src/album-dl)
#
# Environment:
#   ROUNDS         timed rounds per workload (default 5), after one warm-up round
#   RESUME_ROUNDS  timed rounds of the resume workload (default 4 x ROUNDS: it is short)
#   RTT_ROUNDS     timed rounds of medium-rtt20 (default ROUNDS, at most 3), without a
#                  warm-up round: each run takes over 40 s (2,012 requests x 20 ms)
#   WORKLOADS      any of: many-small medium few-large mixed gzip resume medium-rtt20
#                  (default: all of them)
#   HTTP2          1 (default): nginx offers HTTP/2, which both clients then use; 0: HTTP/1.1
#   BENCH_DIR      folder for the data and the trees (default: a new temporary folder,
#                  removed at the end)
#   KEEP_BENCH_DIR 1 keeps that folder
#
# Exit status: 0 when every tree was right (a missed target is reported, not fatal);
# 1 when a tree was wrong, a run failed, or the two did not make the same requests.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
album_dl=$(realpath "${1:-build/src/album-dl}")
rounds=${ROUNDS:-5}
resume_rounds=${RESUME_ROUNDS:-$((4 * rounds))}
rtt_rounds=${RTT_ROUNDS:-$((rounds < 3 ? rounds : 3))}
workloads=${WORKLOADS:-many-small medium few-large mixed gzip resume medium-rtt20}

if [[ ! -x "$album_dl" ]]; then
  echo "bench: no album-dl at $album_dl (run 'make build' first)" >&2
  exit 1
fi
for tool in nginx curl openssl python3 /usr/bin/time diff; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool is missing (tools/install-deps.sh build bench installs it)" >&2
    exit 1
  }
done
for count in "$rounds" "$resume_rounds" "$rtt_rounds"; do
  [[ "$count" =~ ^[1-9][0-9]*$ ]] || {
    echo "bench: ROUNDS, RESUME_ROUNDS and RTT_ROUNDS must be positive numbers" >&2
    exit 1
  }
done

albums=()
for workload in $workloads; do
  case "$workload" in
    many-small | resume) albums+=(many-small) ;;
    medium | medium-rtt20) albums+=(medium) ;;
    few-large) albums+=(few-large) ;;
    mixed) albums+=(mixed) ;;
    gzip) albums+=(gzip) ;;
    *) echo "bench: unknown workload '$workload'" >&2; exit 1 ;;
  esac
done
mapfile -t albums < <(printf '%s\n' "${albums[@]}" | sort -u)

if [[ -n "${BENCH_DIR:-}" ]]; then
  data=$(realpath -m "$BENCH_DIR")
  rm -rf "$data"
  mkdir -p "$data"
elif [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs && -w /dev/shm ]]; then
  # album-dl syncs each picture before it names it and curl does not: on a disk the
  # figures would measure the disk's syncs, on a tmpfs they measure the two programs.
  data=$(mktemp -d /dev/shm/album-dl-bench.XXXXXX)
else
  data=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-bench.XXXXXX")
  echo "bench: no tmpfs at /dev/shm: the albums are in $data, where album-dl's syncs cost what the disk asks" >&2
fi
cleanup() {
  if [[ "${KEEP_BENCH_DIR:-0}" == 1 ]]; then
    echo "bench: kept $data"
  else
    rm -rf "$data"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# ---- certificate, made now and thrown away with the folder ---------------------------
tls=$data/tls
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=album-dl bench CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$tls/server.ext" \
  -out "$tls/server.pem" 2>/dev/null

# ---- albums ----------------------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "bench: making albums (${albums[*]}) in $data"
python3 "$here/make_albums.py" "$data" "$port" "${albums[@]}"

# The floor client (see floor_client.cpp), and the timer of the resumed run's presence
# tests (see presence_cost.cpp).
command -v g++ >/dev/null || { echo "bench: g++ is missing" >&2; exit 1; }
g++ -O2 -std=c++20 "$here/floor_client.cpp" -o "$data/floor_client" -lcurl
if [[ " $workloads " == *" resume "* ]]; then
  g++ -O2 -std=c++20 "$here/presence_cost.cpp" -o "$data/presence_cost"
fi

results=$data/results.tsv
skipped=$data/skipped.txt
: >"$results"
: >"$skipped"
status=0

measure() { # LABEL ALBUM MODE ROUNDS
  echo "bench: $1 ($4 rounds)"
  bash "$here/measure.sh" "$1" "$2" "$3" "$data" "$album_dl" "$port" "$4" "$results" || status=1
}

# The private network namespace with 10 ms added each way on its loopback, when the
# machine allows it: prints why not otherwise.
netem_unavailable() {
  if [[ $(id -u) -ne 0 ]]; then echo "not running as root"; return 0; fi
  command -v unshare >/dev/null || { echo "unshare is missing"; return 0; }
  command -v tc >/dev/null || { echo "tc is missing (iproute2)"; return 0; }
  local why
  if ! why=$(unshare -n sh -c 'ip link set lo up && tc qdisc add dev lo root netem delay 10ms' 2>&1); then
    echo "'unshare -n' + 'tc qdisc add dev lo root netem delay 10ms' failed: ${why//$'\n'/ }"
    return 0
  fi
  return 1
}

for workload in $workloads; do
  case "$workload" in
    many-small | medium | few-large | mixed | gzip) measure "$workload" "$workload" full "$rounds" ;;
    resume) measure resume many-small resume "$resume_rounds" ;;
    medium-rtt20)
      if why=$(netem_unavailable); then
        line="medium-rtt20: SKIPPED, no added latency possible here: $why"
        echo "bench: $line"
        echo "$line" >>"$skipped"
      else
        echo "bench: medium-rtt20 ($rtt_rounds rounds, no warm-up; 20 ms RTT on the loopback" \
          "of a private network namespace)"
        WARMUP=0 unshare -n bash -c 'ip link set lo up && tc qdisc add dev lo root netem delay 10ms &&
          exec bash "$@"' measure "$here/measure.sh" medium-rtt20 medium full "$data" \
          "$album_dl" "$port" "$rtt_rounds" "$results" || status=1
      fi
      ;;
  esac
done

echo
python3 "$here/report.py" "$data" "$results" "$skipped" || status=1
exit "$status"
