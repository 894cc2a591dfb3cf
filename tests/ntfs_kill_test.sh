#!/usr/bin/env bash
# Runs the kill-and-resume test with its album on NTFS through ntfs-3g: a file system
# without unnamed files, where every picture goes through a temporary name. After the
# kills and one complete run, nothing of the program may be left in the tree.
#   tests/ntfs_kill_test.sh ROBUSTNESS_TEST_BINARY
# Exit 77 (skipped, with the reason) where NTFS cannot be mounted: not root, no /dev/fuse,
# or ntfs-3g missing.
set -euo pipefail
tests=$1

[[ $(id -u) -eq 0 ]] || { echo "ntfs test: mounting needs root" >&2; exit 77; }
[[ -c /dev/fuse ]] || { echo "ntfs test: no /dev/fuse" >&2; exit 77; }
for tool in mkntfs ntfs-3g; do
  command -v "$tool" >/dev/null || { echo "ntfs test: $tool is missing (package ntfs-3g)" >&2; exit 77; }
done

# shellcheck source=tests/scratch_mount.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch_mount.sh"

truncate -s 512M "$scratch/ntfs.img"
mkntfs --quick --force --quiet "$scratch/ntfs.img" >/dev/null 2>&1
mkdir "$scratch/mnt"
ntfs-3g "$scratch/ntfs.img" "$scratch/mnt"
mounted=$scratch/mnt
echo "ntfs test: NTFS through ntfs-3g at $mounted"

TMPDIR=$mounted "$tests" --gtest_filter='killed_runs.*:killed_while_publishing.*:publish_order.*:killed_in_a_call.*'
