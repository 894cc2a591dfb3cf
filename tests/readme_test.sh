#!/usr/bin/env bash
# What the README tells a newcomer holds for this build: the paths it names after a build
# (the program, the manual page) exist in the build folder, the make variable it names for
# the JSON conformance cases reaches CMake, the builds it starts name no folders they enter,
# and it stays short enough to read first (at most 150 lines).
#   tests/readme_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readme=$repo_root/README.md
failures=0
fail() {
  echo "readme_test: $*"
  failures=$((failures + 1))
}

lines=$(wc -l <"$readme")
((lines <= 150)) || fail "README.md has $lines lines, more than 150"

# "build/..." in the README is the default build folder; this build's folder stands for it.
in_build() { echo "$build_dir/${1#build/}"; }
mapfile -t manuals < <(grep -oE 'man -l [^` ]+' "$readme" | sed 's/^man -l //' | sort -u)
((${#manuals[@]} > 0)) || fail "README.md names no man -l path"
for path in "${manuals[@]}"; do
  if [[ $path != build/* || ! -f $(in_build "$path") ]]; then
    fail "README.md says 'man -l $path', but the build has no $(in_build "$path")"
  elif ! MANPAGER=cat MANWIDTH=80 man -l "$(in_build "$path")" 2>&1 | grep -q 'album-dl'; then
    fail "man -l $(in_build "$path") shows no manual page"
  fi
done
mapfile -t programs < <(grep -oE '(^|[^[:alnum:]_/~.-])build/src/album-dl\b' "$readme" |
  sed -E 's/^[^b]*//' | sort -u)
((${#programs[@]} > 0)) || fail "README.md does not say where the built program is"
for path in "${programs[@]}"; do
  [[ -x $(in_build "$path") ]] || fail "README.md names $path, but the build has no $(in_build "$path")"
done

# make -n prints the commands without running them.
commands=$(make -s -n -C "$repo_root" --no-print-directory test demo try \
  BUILD_DIR="$build_dir" JSON_SUITE_DIR=/cases/test_parsing)
grep -q -- '-DALBUM_DL_JSON_SUITE_DIR=/cases/test_parsing' <<<"$commands" ||
  fail "make test JSON_SUITE_DIR=... does not pass the folder to CMake"
while read -r line; do
  [[ $line == *--no-print-directory* ]] || fail "a build the README's commands start names its folders: $line"
done < <(grep -E '^cmake --build' <<<"$commands")

((failures == 0)) || exit 1
echo "readme_test: the README's paths, variable and quiet builds hold for $build_dir"
