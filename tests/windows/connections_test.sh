#!/usr/bin/env bash
# How many connections a whole album takes: PROGRAM fetches the same album (a profile page,
# three listing pages and 48 pictures) from three servers from Debian on 127.0.0.1, each
# with a certificate made here that names the address as an IP entry only:
#   nginx_http1  nginx offering HTTP/1.1 only;
#   nginx_http2  nginx offering HTTP/2 (and HTTP/1.1);
#   caddy        caddy offering HTTP/2 and HTTP/1.1 (Go's own HTTP/2 server).
# Each run must store the album whole, over the protocol the server is meant to speak, and
# on one connection: every request a server logs names its connection (nginx's serial
# number, caddy's client port), and a run that opens more than one fails. Each connection
# more is a TCP and TLS handshake more, and a connection the program drops or cannot take
# again shows here first.
#
#   connections_test.sh PROGRAM
# PROGRAM is album-dl, or a wrapper that runs album-dl.exe through Wine
# (tools/windows/run-tests.sh makes one). Needs nginx, caddy and openssl
# (tools/install-deps.sh build and tools/windows/build-deps.sh install them). Both servers
# run under timeout, so they stop by themselves if the script is killed; the script stops
# them when it ends.
set -euo pipefail
# shellcheck source=tests/windows/test_certificate.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_certificate.sh"

program=${1:?usage: $0 PROGRAM}
for tool in nginx caddy openssl timeout; do
  command -v "$tool" >/dev/null || { echo "connections_test: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-connections.XXXXXX")
server_pids=()
failures=0
fail() { echo "connections_test: FAILED: $*" >&2; failures=$((failures + 1)); }

cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${server_pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# ---- a CA and a server certificate for 127.0.0.1, as an IP entry only ----------------
tls=$work/tls
make_test_certificate "$tls" "album-dl connections test CA"

# ---- the pictures, and the tree the program must make of them --------------------------
uid=16180339
owner=Ann
pages=2
posts_per_page=12
pictures_per_post=2
pictures=$work/pictures
expected=$work/expected/$owner
mkdir -p "$pictures"
for ((post = 1; post <= pages * posts_per_page; post++)); do
  mkdir -p "$expected/post $post"
  for ((n = 1; n <= pictures_per_post; n++)); do
    # 4 to 64 KiB each: several TLS records and reads apiece.
    head -c $((4096 * (1 + (post * 7 + n * 5) % 16))) /dev/urandom >"$pictures/$post-$n.jpg"
    cp "$pictures/$post-$n.jpg" "$expected/post $post/$post-$n.jpg"
  done
done
requests=$((1 + pages + 1 + pages * posts_per_page * pictures_per_post))

# Each server has a root of its own, whose listing pages name that server's pictures.
# Writes the pages of the server at BASE into ROOT.
write_root() {
  local root=$1 base=$2 page post n items pictures_json
  mkdir -p "$root/listing"
  ln -s "$pictures" "$root/p"
  cat >"$root/profile.html" <<'EOF'
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="keywords" content="Ann,Ann的相册"/>
</head>
<body><p>profile</p></body>
</html>
EOF
  for ((page = 0; page < pages; page++)); do
    items=""
    for ((post = page * posts_per_page + 1; post <= (page + 1) * posts_per_page; post++)); do
      pictures_json=""
      for ((n = 1; n <= pictures_per_post; n++)); do
        pictures_json+="${pictures_json:+,}{\"img_src\":\"$base/p/$post-$n.jpg\"}"
      done
      items+="${items:+,}{\"description\":\"post $post\",\"pictures\":[$pictures_json]}"
    done
    printf '{"code":0,"message":"0","ttl":1,"data":{"items":[%s]}}' "$items" >"$root/listing/$page.json"
  done
  printf '%s' '{"code":0,"message":"0","ttl":1,"data":{"items":null}}' >"$root/listing/$pages.json"
}

# True once something accepts connections on PORT.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Waits until PID listens on PORT; false when PID ended first (the port was taken).
await_listening() {
  local pid=$1 port=$2
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 1
    listening "$port" && return 0
    sleep 0.1
  done
  return 1
}

free_port() {
  local port
  while :; do
    port=$(shuf -i 20000-60999 -n 1)
    listening "$port" || { echo "$port"; return; }
  done
}

# ---- nginx: one process, one server offering HTTP/1.1, one offering HTTP/2 -------------
mkdir -p "$work/nginx/temp"
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
start_nginx() {
  local http1=$1 http2=$2 name port extra
  {
    cat <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  # \$connection is the connection's serial number.
  log_format connection '\$connection \$server_protocol \$status \$request_uri';
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  gzip off;
  # More requests a connection than an album asks for, and more time between two.
  keepalive_requests 1000;
  keepalive_timeout 300s;
EOF
    for name in nginx_http1 nginx_http2; do
      port=$http1 extra=""
      [[ $name == nginx_http2 ]] && port=$http2 extra=" http2"
      cat <<EOF
  server {
    listen 127.0.0.1:$port ssl$extra;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    access_log $work/$name.log connection;
    root $work/$name;
    location = /$uid {
      default_type "text/html; charset=utf-8";
      try_files /profile.html =404;
    }
    location = /x/dynamic/feed/draw/doc_list {
      default_type "application/json; charset=utf-8";
      try_files /listing/\$arg_page_num.json =404;
    }
    location /p/ {
      types { }
      default_type image/jpeg;
    }
    location / {
      return 404;
    }
  }
EOF
    done
    echo "}"
  } >"$work/nginx/nginx.conf"
  : >"$work/nginx/error.log"
  timeout -k 5 600 nginx -q -p "$work/nginx" -e "$work/nginx/error.log" \
    -c "$work/nginx/nginx.conf" </dev/null >"$work/nginx/start.log" 2>&1 &
  server_pids+=($!)
  await_listening $! "$http1" && await_listening $! "$http2"
}
for _ in $(seq 20); do
  nginx_http1_port=$(free_port)
  nginx_http2_port=$(free_port)
  [[ $nginx_http1_port != "$nginx_http2_port" ]] || continue
  start_nginx "$nginx_http1_port" "$nginx_http2_port" && break
  nginx_http1_port=""
  # Another try only when a port was taken meanwhile.
  grep -q 'Address already in use' "$work/nginx/start.log" "$work/nginx/error.log" || break
done
[[ -n "$nginx_http1_port" ]] ||
  { cat "$work/nginx/start.log" "$work/nginx/error.log" >&2; echo "connections_test: nginx did not start" >&2; exit 1; }

# ---- caddy: HTTP/2 and HTTP/1.1, no admin endpoint, no certificate authority of its own --
mkdir -p "$work/caddy"
start_caddy() {
  local port=$1
  cat >"$work/caddy/Caddyfile" <<EOF
{
  admin off
  auto_https disable_redirects
  skip_install_trust
  storage file_system $work/caddy/storage
  servers {
    protocols h1 h2
  }
}
https://127.0.0.1:$port {
  bind 127.0.0.1
  tls $tls/server.pem $tls/server.key
  log {
    output file $work/caddy.log {
      roll_disabled
    }
    format json
  }
  root * $work/caddy_root
  rewrite /$uid /profile.html
  @listing path /x/dynamic/feed/draw/doc_list
  rewrite @listing /listing/{query.page_num}.json
  header @listing Content-Type "application/json; charset=utf-8"
  file_server
}
EOF
  # HOME and the XDG folders point into the work folder: caddy keeps its data there.
  HOME=$work/caddy XDG_DATA_HOME=$work/caddy/data XDG_CONFIG_HOME=$work/caddy/config \
    timeout -k 5 600 caddy run --adapter caddyfile --config "$work/caddy/Caddyfile" \
    </dev/null >"$work/caddy/start.log" 2>&1 &
  server_pids+=($!)
  await_listening $! "$port"
}
for _ in $(seq 20); do
  caddy_port=$(free_port)
  [[ $caddy_port != "$nginx_http1_port" && $caddy_port != "$nginx_http2_port" ]] || continue
  start_caddy "$caddy_port" && break
  caddy_port=""
  grep -q 'address already in use' "$work/caddy/start.log" || break
done
[[ -n "$caddy_port" ]] ||
  { tail -n 20 "$work/caddy/start.log" >&2; echo "connections_test: caddy did not start" >&2; exit 1; }

write_root "$work/nginx_http1" "https://127.0.0.1:$nginx_http1_port"
write_root "$work/nginx_http2" "https://127.0.0.1:$nginx_http2_port"
write_root "$work/caddy_root" "https://127.0.0.1:$caddy_port"

# ---- the runs ---------------------------------------------------------------------------
# Each server's log as "CONNECTION PROTOCOL STATUS": nginx's serial number, caddy's client
# port.
requests_of() {
  case $1 in
    caddy)
      sed -n 's/.*"remote_port":"\([0-9]*\)","proto":"\([^"]*\)".*"status":\([0-9]*\).*/\1 \2 \3/p' \
        "$work/caddy.log" ;;
    *) cut -d' ' -f1-3 "$work/$1.log" ;;
  esac
}

# Waits until the server's log holds N requests: a server may write a request's line after
# the client has read the answer and ended.
await_requests() {
  for _ in $(seq 200); do
    (($(requests_of "$1" 2>/dev/null | wc -l) >= $2)) && return 0
    sleep 0.1
  done
}

for server in nginx_http1 nginx_http2 caddy; do
  case $server in
    nginx_http1) port=$nginx_http1_port protocol=HTTP/1.1 ;;
    nginx_http2) port=$nginx_http2_port protocol=HTTP/2.0 ;;
    caddy) port=$caddy_port protocol=HTTP/2.0 ;;
  esac
  base=https://127.0.0.1:$port
  mkdir "$work/run_$server"
  status=0
  (cd "$work/run_$server" && env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    SSL_CERT_FILE="$tls/ca.pem" ALBUM_DL_PROFILE_BASE="$base" \
    ALBUM_DL_API_BASE="$base" timeout 600 "$program" <<<"$uid" >"$work/$server.out" \
    2>"$work/$server.err") || status=$?
  [[ $status == 0 ]] || fail "$server: status $status: $(cat "$work/$server.err")"
  [[ ! -s "$work/$server.err" ]] || fail "$server: wrote to standard error: $(cat "$work/$server.err")"
  diff -r "$work/expected" "$work/run_$server" >"$work/$server.diff" ||
    fail "$server: the album stored is not the album served: $(head -n 20 "$work/$server.diff")"

  await_requests "$server" "$requests"
  requests_of "$server" >"$work/$server.requests"
  logged=$(wc -l <"$work/$server.requests")
  connections=$(cut -d' ' -f1 "$work/$server.requests" | sort -u | wc -l)
  echo "connections_test: $server: $logged requests on $connections connections"
  ((logged == requests)) || fail "$server: logged $logged requests, not $requests"
  if grep -v " $protocol 200\$" "$work/$server.requests"; then
    fail "$server: the requests above did not come over $protocol or failed"
  fi
  ((connections == 1)) ||
    fail "$server: $logged requests came on $connections connections, not on one"
done

if ((failures > 0)); then
  echo "connections_test: $failures checks failed; the servers' errors:" >&2
  cat "$work/nginx/error.log" >&2 || true
  grep -v '"logger":"http.log.access' "$work/caddy/start.log" | tail -n 20 >&2 || true
  exit 1
fi
echo "connections_test: nginx over HTTP/1.1 and HTTP/2 and caddy over HTTP/2: each album on one connection"
