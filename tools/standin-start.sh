# Sourced by the scripts that run the stand-in service in the background (tools/demo.sh,
# tools/try.sh, bench/bombs.sh, tests/try_test.sh): starting it with the demo album, and
# stopping it.
#
#   start_demo_standin BUILD_DIR WORK_DIR [album-standin options...]
#
# Sets album_dl and standin (the two programs of BUILD_DIR), server_pid, base_url and
# ca_file (the CA to trust, in WORK_DIR). Exits with a message when a program is missing
# or the service does not come up within 10 s. The caller stops it (stop_background
# server_pid).
#
#   stop_background PID_VARIABLE
#
# Ends the background process whose id the variable named PID_VARIABLE holds (SIGTERM),
# waits for it and empties the variable; does nothing when it is empty.

stop_background() {
  local -n stopped_pid=$1
  if [[ -n $stopped_pid ]]; then
    kill "$stopped_pid" 2>/dev/null || true
    wait "$stopped_pid" 2>/dev/null || true
    stopped_pid=""
  fi
}

start_demo_standin() {
  local build_dir=$1 work_dir=$2
  shift 2
  album_dl="$build_dir/src/album-dl"
  standin="$build_dir/tools/album-standin"
  local program
  for program in "$album_dl" "$standin"; do
    if [[ ! -x $program ]]; then
      echo "$(basename "$0"): $program is missing; build it first" >&2
      exit 2
    fi
  done
  local ready_file="$work_dir/ready" log="$work_dir/standin.log"
  ca_file="$work_dir/ca.pem"
  (cd "$work_dir" && exec "$standin" --demo --ready-file "$ready_file" --ca-file "$ca_file" "$@") \
    2>"$log" &
  server_pid=$!
  for _ in $(seq 100); do
    [[ -s $ready_file ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "$(basename "$0"): the stand-in service did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ ! -s $ready_file ]]; then
    echo "$(basename "$0"): the stand-in service was not ready within 10 s" >&2
    exit 1
  fi
  base_url=$(head -n 1 "$ready_file")
}
