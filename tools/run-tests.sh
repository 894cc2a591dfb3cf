#!/usr/bin/env bash
# Runs a build's tests through ctest and names every test that was skipped, with the reason
# it gave: a skipped test did not run. Under CI (CI=true) a skipped test fails the run,
# unless .ci/allowed-skips names it with the reason it cannot run there.
#   tools/run-tests.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
build_dir=$1
shift
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
allowed_file=$repo_root/.ci/allowed-skips
log=$build_dir/ctest-output.log
test_log=$build_dir/Testing/Temporary/LastTest.log

status=0
ctest --test-dir "$build_dir" --output-on-failure "$@" 2>&1 | tee "$log" || status=$?

# The reason a skipped test gave, from what it printed as ctest logged it: a GoogleTest
# skip's message (the lines after "...: Skipped"), or else the last lines the test printed.
reason_of() {
  [[ -f $test_log ]] || return 0
  awk -v name="$1" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; next }
    current == name && /^Output:$/ { getline; inside = 1; n = 0; gtest = 0; next }
    inside && /^<end of output>$/ { inside = 0; done = 1; next }
    inside {
      if (/: Skipped$/) { gtest = 1; n = 0; next }
      if (gtest == 1 && /^\[  SKIPPED \]/) { gtest = 2; next }
      if (gtest != 2 && $0 != "") lines[++n] = $0
    }
    done && current == name { exit }
    END {
      first = n > 5 ? n - 4 : 1
      for (i = first; i <= n; ++i) print "    " lines[i]
    }' "$test_log"
}

# ctest lists them after its summary as "  12 - name (Skipped)".
mapfile -t skipped < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \((Skipped|Not Run|Disabled)\)$/\1/p' "$log")
unexpected=()
for name in "${skipped[@]}"; do
  if [[ -f $allowed_file ]] && grep -qxF "$name" <(sed -nE 's/^([^#[:space:]][^[:space:]]*)[[:space:]].*/\1/p' "$allowed_file"); then
    echo "run-tests: skipped, as .ci/allowed-skips allows: $name"
    reason_of "$name"
  else
    unexpected+=("$name")
  fi
done
for name in "${unexpected[@]}"; do
  echo "run-tests: skipped, so not run: $name" >&2
  reason_of "$name" >&2
done
if ((${#unexpected[@]})) && [[ ${CI:-} == true ]]; then
  echo "run-tests: under CI a skipped test fails the run; make it run, or list it with its reason in .ci/allowed-skips" >&2
  status=1
fi
exit "$status"
