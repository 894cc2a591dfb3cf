#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time, each from its seeds (and, for the
# listing, the JSON conformance cases). A finding stops the run with a non-zero status
# and leaves the input under BUILD_DIR/fuzz-findings/.
#   tools/run-fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build_dir=$1
seconds=$2
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The conformance cases' folder, as the build was configured with it.
suite=$(sed -n 's/^ALBUM_DL_JSON_SUITE_DIR:PATH=//p' "$build_dir/CMakeCache.txt")

status=0
for target in listing keywords decode names coding; do
  corpus="$build_dir/fuzz-corpus/$target"
  findings="$build_dir/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus" "$repo_root/tests/fuzz/seeds/$target" "$repo_root/tests/fuzz/regressions/$target")
  [[ $target == listing && -d $suite ]] && inputs+=("$suite")
  log="$build_dir/fuzz-$target.log"
  echo "fuzz: $target for ${seconds}s"
  if "$build_dir/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
    "${inputs[@]}" >"$log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz: $target: ${runs:-?} executions, nothing found"
  else
    echo "fuzz: $target FOUND A FAULT; input and log:" >&2
    ls "$findings" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
