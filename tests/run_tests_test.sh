#!/usr/bin/env bash
# tools/run-tests.sh on a small ctest folder: each skipped test is named with the reason it
# printed (a GoogleTest skip's message, or the last lines of a test that exited 77), and
# under CI a skip fails the run.
#   tests/run_tests_test.sh
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/CTestTestfile.cmake" <<'CMAKE'
add_test(passes "/bin/sh" "-c" "echo fine")
add_test(exits_77 "/bin/sh" "-c" "echo 'looking for the widget'; echo 'no widget: install it to run this'; exit 77")
set_tests_properties(exits_77 PROPERTIES SKIP_RETURN_CODE 77)
add_test(gtest.skips "/bin/sh" "-c" "printf '[ RUN      ] suite.case\\nsuite.cpp:12: Skipped\\nthe cases are not at /nowhere\\n\\n[  SKIPPED ] suite.case (0 ms)\\n'")
set_tests_properties(gtest.skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE

fail() {
  echo "run_tests_test: $1"
  echo "--- output:"
  cat "$dir/output"
  exit 1
}

status=0
env -u CI "$repo_root/tools/run-tests.sh" "$dir" >"$dir/output" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "outside CI a skip is no failure, but the status was $status"
expected="run-tests: skipped, so not run: exits_77
    looking for the widget
    no widget: install it to run this
run-tests: skipped, so not run: gtest.skips
    the cases are not at /nowhere"
got=$(sed -n '/^run-tests: /,$p' "$dir/output")
[[ $got == "$expected" ]] || fail "expected the skips with their reasons:
$expected"

status=0
CI=true "$repo_root/tools/run-tests.sh" "$dir" >"$dir/output" 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "under CI a skip fails the run, but the status was $status"
grep -qx '    no widget: install it to run this' "$dir/output" || fail "the reason is missing under CI"
echo "run_tests_test: skips are named with their reasons; under CI they fail the run"
