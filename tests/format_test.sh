#!/usr/bin/env bash
# The C++ of src/ and tests/ is as clang-format leaves it, by the house style in
# .clang-format: names every file it would change.
#   tests/format_test.sh REPO_ROOT
set -euo pipefail
repo_root=$1
command -v clang-format >/dev/null ||
  { echo "format_test: clang-format is missing (tools/install-deps.sh build installs it)"; exit 1; }
cd "$repo_root"
changed=()
while IFS= read -r -d '' file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || changed+=("$file")
done < <(find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if ((${#changed[@]})); then
  echo "format_test: clang-format would change these files (run clang-format -i on them):"
  printf '  %s\n' "${changed[@]}"
  exit 1
fi
echo "format_test: every C++ file of src/ and tests/ is as clang-format leaves it"
