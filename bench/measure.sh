#!/usr/bin/env bash
# Measures one workload: starts its own nginx over the albums made by make_albums.py, then
# runs album-dl, the libcurl floor client and curl in turn, one warm-up round (unless
# WARMUP=0) and ROUNDS timed rounds, each in a fresh empty folder, checks every tree, and
# appends one line per run to the results file. nginx is stopped on exit, whatever happens.
#
#   measure.sh LABEL ALBUM MODE DATA_DIR ALBUM_DL PORT ROUNDS RESULTS
#
# DATA_DIR/floor_client is the floor client run.sh built.
# MODE full:   all start from an empty folder and fetch everything.
# MODE resume: album-dl and the floor client start from a complete tree (they fetch only
#              the profile and the listing pages); curl fetches only those pages.
set -euo pipefail
export LC_ALL=C

label=$1 album=$2 mode=$3 data=$4 album_dl=$5 port=$6 rounds=$7 results=$8
album_dir=$data/albums/$album
work=$data/run/$label
ca=$data/tls/ca.pem
uid_file=$album_dir/uid
user_agent='Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/89.0.4389.114 Safari/537.36 Edg/89.0.774.68'
http2=${HTTP2:-1}
# A gzip album is served from the .gz files make_albums.py made beside the plain ones, so
# that nginx sends coded bytes without compressing them on the machine's shared cores.
coding=$(sed -n 's/^coding=//p' "$album_dir/facts")
gzip_line=""
[[ "$coding" == gzip ]] && gzip_line="gzip_static on;"

rm -rf "$work"
mkdir -p "$work/nginx/temp" "$work/out" "$work/logs"

# ---- nginx ---------------------------------------------------------------------------
listen_options="ssl"
[[ "$http2" == 1 ]] && listen_options="ssl http2"
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  log_format bench '\$connection \$connection_requests \$status \$body_bytes_sent \$server_protocol \$sent_http_content_encoding \$request_uri';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000;
  keepalive_timeout 300s;
  $gzip_line
  server {
    listen 127.0.0.1:$port $listen_options;
    ssl_certificate $data/tls/server.pem;
    ssl_certificate_key $data/tls/server.key;
    root $data/www;
    location = /x/dynamic/feed/draw/doc_list {
      default_type application/json;
      try_files /listing/\$arg_uid/\$arg_page_num.json =404;
    }
    location /p/ {
    }
    location ~ "^/([0-9]+)\$" {
      default_type text/html;
      charset utf-8;
      try_files /profile/\$1.html =404;
    }
    location / {
      return 404;
    }
  }
}
EOF

stop_nginx() {
  local pid_file=$work/nginx/nginx.pid
  if [[ -s "$pid_file" ]]; then
    local pid
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || true
    # Gone, or a zombie that only waits for its parent (nginx detached itself).
    for _ in $(seq 50); do
      [[ -r /proc/$pid/stat && "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]] || break
      sleep 0.1
    done
  fi
}
trap stop_nginx EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
nginx -q -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf"
for _ in $(seq 100); do
  curl -q -sS -o /dev/null --cacert "$ca" "https://127.0.0.1:$port/$(head -n1 "$uid_file")" \
    2>/dev/null && break
  sleep 0.1
done
: >"$work/nginx/access.log"

# ---- the two commands ------------------------------------------------------------------
# Both get the same small environment: no proxy variables, nothing else of the caller's.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)
service_env=("${clean_env[@]}" ALBUM_DL_PROFILE_BASE="https://127.0.0.1:$port"
  ALBUM_DL_API_BASE="https://127.0.0.1:$port" SSL_CERT_FILE="$ca")
album_dl_cmd=("${service_env[@]}" "$album_dl")
# The floor client reads what album-dl reads, from the same environment.
floor_cmd=("${service_env[@]}" "$data/floor_client")
curl_kind=full
[[ "$mode" == resume ]] && curl_kind=pages
# --compressed: curl asks for every coding its libcurl undoes (deflate, gzip, br, zstd, as
# album-dl does) and undoes it, so on the gzip album both do the same inflating.
curl_cmd=("${clean_env[@]}" curl -q -sS --create-dirs --cacert "$ca" -A "$user_agent" --compressed
  -K "$album_dir/curl-$curl_kind.cfg")

status=0

# run_one TOOL ROUND: one timed run in a fresh folder, then its checks.
run_one() {
  local tool=$1 round=$2
  local out=$work/out/$tool-$round
  local logs=$work/logs/$tool-$round
  rm -rf "$out"
  mkdir -p "$out"
  if [[ "$tool" != curl && "$mode" == resume ]]; then
    cp -a "$album_dir/expected/." "$out/"
  fi
  sync
  local -a cmd
  case "$tool" in
    album-dl) cmd=("${album_dl_cmd[@]}") ;;
    floor) cmd=("${floor_cmd[@]}") ;;
    curl) cmd=("${curl_cmd[@]}") ;;
  esac
  local log_from log_to started ended rc=0
  log_from=$(stat -c %s "$work/nginx/access.log")
  cd "$out"
  started=$EPOCHREALTIME
  /usr/bin/time -f '%e %U %S %M' -o "$logs.time" "${cmd[@]}" <"$uid_file" \
    >"$logs.stdout" 2>"$logs.stderr" || rc=$?
  ended=$EPOCHREALTIME
  cd "$work"
  local requests=requests-full.txt
  [[ "$mode" == resume ]] && requests=requests-pages.txt
  # nginx writes a request's line when it finalises the request, which can come a moment
  # after the client has its answer and has ended: wait for the lines, 5 s at most.
  local expected waited=0
  expected=$(wc -l <"$album_dir/$requests")
  while (($(tail -c +$((log_from + 1)) "$work/nginx/access.log" | wc -l) < expected && waited < 50)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  log_to=$(stat -c %s "$work/nginx/access.log")

  # The tree: complete, byte-identical, nothing more. curl's resume run writes no tree.
  local tree=ok
  if [[ "$rc" -ne 0 ]]; then
    tree="exit-$rc"
  elif [[ "$tool" == album-dl && "$(tail -n 1 "$logs.stdout")" != "下载完毕" ]]; then
    tree="no-end-line"
  elif [[ ! ("$tool" == curl && "$mode" == resume) ]]; then
    if ! diff -rq --no-dereference "$album_dir/expected" "$out" >"$logs.diff" 2>&1; then
      tree=wrong
    fi
  fi
  if [[ "$tree" != ok ]]; then
    status=1
    echo "measure: $label: $tool round $round: tree $tree (see $logs.*)" >&2
    head -n 5 "$logs.diff" "$logs.stderr" 2>/dev/null >&2 || true
  fi
  local figures
  figures=$(tail -n 1 "$logs.time")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$tool" "$round" \
    "$started" "$ended" "${figures// /$'\t'}" "$tree" "$work/nginx/access.log" \
    "$log_from:$log_to" "$album_dir/$requests" >>"$results"
  rm -rf "$out"
  sync
}

# What the resumed run's presence tests cost alone: one lstat per picture path in a copy of
# the complete tree, timed by presence_cost (built by run.sh) over 21 passes in one process.
measure_presence() {
  local out=$work/out/presence
  local paths=$work/picture-paths.txt
  rm -rf "$out"
  mkdir -p "$out"
  cp -a "$album_dir/expected/." "$out/"
  (cd "$album_dir/expected" && find . -type f -printf '%P\n') >"$paths"
  sync
  local figures
  if figures=$(cd "$out" && "$data/presence_cost" "$paths" 21); then
    printf '%s\t%s\n' "$label" "${figures// /$'\t'}" >>"$data/presence.tsv"
  else
    status=1
  fi
  rm -rf "$out"
}

# Round 0 warms up (and is checked like any other); WARMUP=0 leaves it out. The order
# turns every round, so that each comes first, second and third as often as the others.
first_round=0
[[ "${WARMUP:-1}" == 0 ]] && first_round=1
tools=(album-dl floor curl)
for round in $(seq "$first_round" "$rounds"); do
  for i in 0 1 2; do
    run_one "${tools[(round + i) % 3]}" "$round"
  done
done
if [[ "$mode" == resume ]]; then measure_presence; fi
exit "$status"
