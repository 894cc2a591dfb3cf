#!/usr/bin/env bash
# album-dl.exe through Wine against an nginx from Debian on 127.0.0.1 that offers HTTP/2,
# with a certificate that names the address as an IP entry only:
#   1. with SSL_CERT_FILE naming the test's CA, the album arrives over HTTP/2 (every line
#      of nginx's log names the protocol), a picture sent in br and one in zstd stored
#      decoded, byte for byte;
#   2. with SSL_CERT_FILE unset, the same CA is nowhere in the Windows certificate store
#      yet: the run ends at the profile page with the program's line on an unverified
#      certificate, and stores nothing;
#   3. with the CA in the current user's Root store of the Wine prefix (the registry entry
#      that `certutil -user -addstore Root` makes; Wine's certutil does nothing), the album
#      arrives again. The entry is removed at the end.
#
#   nginx_test.sh PROGRAM
# PROGRAM runs album-dl.exe in the prefix that WINEPREFIX names (tools/windows/run-tests.sh
# sets both). Needs nginx, openssl, brotli and zstd (tools/windows/build-deps.sh installs
# them). nginx stops when the script ends, whatever happens.
set -euo pipefail
# shellcheck source=tests/windows/test_certificate.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_certificate.sh"

program=${1:?usage: $0 PROGRAM}
: "${WINEPREFIX:?WINEPREFIX names the prefix that PROGRAM runs in}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for tool in nginx openssl brotli zstd wine; do
  command -v "$tool" >/dev/null || { echo "nginx_test: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-nginx.XXXXXX")
store_key=""
failures=0
fail() { echo "nginx_test: FAILED: $*" >&2; failures=$((failures + 1)); }

stop_nginx() {
  local pid
  [[ -s "$work/nginx/nginx.pid" ]] || return 0
  pid=$(cat "$work/nginx/nginx.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}
cleanup() {
  stop_nginx
  if [[ -n "$store_key" ]]; then
    wine reg delete "$store_key" /f </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# ---- a CA and a server certificate for 127.0.0.1, as an IP entry only ----------------
tls=$work/tls
make_test_certificate "$tls" "album-dl nginx test CA"
if openssl x509 -in "$tls/server.pem" -noout -ext subjectAltName | grep -q DNS; then
  fail "the server certificate names a DNS name"
fi

# ---- the album: a profile page, one listing page, the end page and three pictures ------
uid=27182818
www=$work/www
mkdir -p "$www/p" "$www/br" "$www/zstd" "$www/listing"
head -c 200000 /dev/urandom >"$work/plain.jpg"
# Text compresses, so the encoded files are truly encoded and smaller than the pictures.
{ head -c 60000 /dev/urandom | base64; } >"$work/br.jpg"
{ head -c 60000 /dev/urandom | base64; } >"$work/zstd.jpg"
cp "$work/plain.jpg" "$www/p/plain.jpg"
brotli -c "$work/br.jpg" >"$www/br/br.jpg"
zstd -q -c "$work/zstd.jpg" >"$www/zstd/zstd.jpg"
cat >"$www/profile.html" <<'EOF'
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="keywords" content="Ann,Ann的相册"/>
</head>
<body><p>profile</p></body>
</html>
EOF

# ---- nginx, on a free port --------------------------------------------------------------
mkdir -p "$work/nginx/temp"
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
start_nginx() {
  local port=$1
  cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  log_format protocol '\$server_protocol \$status \$request_uri';
  access_log $work/nginx/access.log protocol;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  gzip off;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $www;
    location = /$uid {
      default_type "text/html; charset=utf-8";
      try_files /profile.html =404;
    }
    location = /x/dynamic/feed/draw/doc_list {
      default_type "application/json; charset=utf-8";
      try_files /listing/\$arg_page_num.json =404;
    }
    # Stored already encoded: sent as they are, with their coding named.
    location /br/ {
      types { }
      default_type image/jpeg;
      add_header Content-Encoding br;
    }
    location /zstd/ {
      types { }
      default_type image/jpeg;
      add_header Content-Encoding zstd;
    }
    location /p/ {
      types { }
      default_type image/jpeg;
    }
    location / {
      return 404;
    }
  }
}
EOF
  nginx -q -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/start.log"
}
port=""
for _ in $(seq 20); do
  candidate=$(shuf -i 20000-60999 -n 1)
  if start_nginx "$candidate"; then
    port=$candidate
    break
  fi
done
[[ -n "$port" ]] || { cat "$work/nginx/start.log" >&2; echo "nginx_test: nginx did not start" >&2; exit 1; }
base=https://127.0.0.1:$port
for _ in $(seq 100); do
  [[ -s "$work/nginx/nginx.pid" ]] && break
  sleep 0.1
done

printf '{"code":0,"message":"0","ttl":1,"data":{"items":[{"description":"p","pictures":[%s]}]}}' \
  "{\"img_src\":\"$base/p/plain.jpg\"},{\"img_src\":\"$base/br/br.jpg\"},{\"img_src\":\"$base/zstd/zstd.jpg\"}" \
  >"$www/listing/0.json"
printf '%s' '{"code":0,"message":"0","ttl":1,"data":{"items":null}}' >"$www/listing/1.json"

# Runs the program in a new folder NAME with the UID typed in; SSL_CERT_FILE as given in
# the rest of the arguments (none: unset). Leaves its status, output and errors in NAME.*.
run_in() {
  local name=$1 status=0
  shift
  mkdir "$work/$name"
  (cd "$work/$name" && env -u SSL_CERT_FILE "$@" ALBUM_DL_PROFILE_BASE="$base" \
    ALBUM_DL_API_BASE="$base" timeout 300 "$program" <<<"$uid" >"$work/$name.out" \
    2>"$work/$name.err") || status=$?
  echo "$status" >"$work/$name.status"
}

# Waits until nginx's log holds N lines: nginx may write a request's line after the client
# has read the answer and ended.
await_log_lines() {
  for _ in $(seq 200); do
    (($(wc -l <"$work/nginx/access.log") >= $1)) && return 0
    sleep 0.1
  done
}

# The album as the program stores it.
expect_album() {
  local name=$1 file
  [[ $(cat "$work/$name.status") == 0 ]] || fail "$name: status $(cat "$work/$name.status"): $(cat "$work/$name.err")"
  [[ ! -s "$work/$name.err" ]] || fail "$name: wrote to standard error: $(cat "$work/$name.err")"
  for file in plain br zstd; do
    cmp -s "$work/$file.jpg" "$work/$name/Ann/p/$file.jpg" ||
      fail "$name: Ann/p/$file.jpg is not the picture, decoded"
  done
}

# 1. The CA by file, over HTTP/2.
: >"$work/nginx/access.log"
run_in by_file SSL_CERT_FILE="$tls/ca.pem"
expect_album by_file
await_log_lines 6
requests=$(wc -l <"$work/nginx/access.log")
[[ $requests -eq 6 ]] || fail "by_file: nginx logged $requests requests, not 6: $(cat "$work/nginx/access.log")"
if grep -v '^HTTP/2.0 200 ' "$work/nginx/access.log"; then
  fail "by_file: requests above did not come over HTTP/2 or failed"
fi

# 2. No file, and the CA not in the store: refused before any request is answered.
: >"$work/nginx/access.log"
run_in not_in_store
[[ $(cat "$work/not_in_store.status") == 1 ]] || fail "not_in_store: status $(cat "$work/not_in_store.status")"
expected="album-dl: cannot fetch $base/$uid: the certificate of 127.0.0.1 cannot be verified: \
SSL certificate problem: unable to get local issuer certificate; SSL_CERT_FILE is not set, so \
the system's certificate store is used: set SSL_CERT_FILE to a PEM file that holds the \
authority that issued it"
[[ $(cat "$work/not_in_store.err") == "$expected" ]] ||
  fail "not_in_store: standard error is '$(cat "$work/not_in_store.err")', not '$expected'"
[[ -z $(ls -A "$work/not_in_store") ]] || fail "not_in_store: stored $(ls -A "$work/not_in_store")"
[[ ! -s "$work/nginx/access.log" ]] || fail "not_in_store: nginx answered $(cat "$work/nginx/access.log")"

# 3. The CA in the current user's Root store: a serialized certificate (property 32, the
# certificate's DER bytes) under its SHA-1 thumbprint.
openssl x509 -in "$tls/ca.pem" -outform DER -out "$tls/ca.der"
thumbprint=$(openssl x509 -in "$tls/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
le32() { printf '%02X%02X%02X%02X' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
blob=$(le32 32)$(le32 1)$(le32 "$(stat -c %s "$tls/ca.der")")$(od -An -v -tx1 "$tls/ca.der" | tr -d ' \n' | tr a-f A-F)
store_key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint"
wine reg add "$store_key" /v Blob /t REG_BINARY /d "$blob" /f </dev/null >/dev/null 2>&1 ||
  fail "the CA could not be added to the prefix's Root store"
: >"$work/nginx/access.log"
run_in by_store
expect_album by_store
await_log_lines 6
if grep -v '^HTTP/2.0 200 ' "$work/nginx/access.log"; then
  fail "by_store: requests above did not come over HTTP/2 or failed"
fi

if ((failures > 0)); then
  echo "nginx_test: $failures checks failed; nginx's log:" >&2
  cat "$work/nginx/error.log" >&2 || true
  exit 1
fi
echo "nginx_test: HTTP/2 with br and zstd, the CA by file and by the Windows store, and a refusal without it: all as expected"
