#!/usr/bin/env bash
# Runs a build's tests through ctest and names every test that was skipped: a skipped test
# did not run. Under CI (CI=true) a skipped test fails the run, unless .ci/allowed-skips
# names it with the reason it cannot run there.
#   tools/run-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
build_dir=$1
shift
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
allowed_file=$repo_root/.ci/allowed-skips
log=$build_dir/ctest-output.log

status=0
ctest --test-dir "$build_dir" --output-on-failure "$@" 2>&1 | tee "$log" || status=$?

# ctest lists them after its summary as "  12 - name (Skipped)".
mapfile -t skipped < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \((Skipped|Not Run|Disabled)\)$/\1/p' "$log")
unexpected=()
for name in "${skipped[@]}"; do
  if [[ -f $allowed_file ]] && grep -qxF "$name" <(sed -nE 's/^([^#[:space:]][^[:space:]]*)[[:space:]].*/\1/p' "$allowed_file"); then
    echo "run-tests: skipped, as .ci/allowed-skips allows: $name"
  else
    unexpected+=("$name")
  fi
done
if ((${#unexpected[@]})); then
  printf 'run-tests: skipped, so not run: %s\n' "${unexpected[@]}" >&2
  if [[ ${CI:-} == true ]]; then
    echo "run-tests: under CI a skipped test fails the run; make it run, or list it with its reason in .ci/allowed-skips" >&2
    status=1
  fi
fi
exit "$status"
