#!/usr/bin/env bash
# Runs the store's tests and the program's kill tests on a small ext4 file system of their
# own, mounted from an image through a loop device, in one of two ways:
#   with-proc     as the program runs anywhere /proc is mounted, where every picture is
#                 written unnamed and no temporary name may ever appear;
#   without-proc  in a private mount namespace whose /proc is empty, as in a chroot or a
#                 container without /proc, where every picture takes a temporary name even
#                 on ext4 and what killed runs leave is swept by the next run.
#   tests/ext4_store_test.sh with-proc|without-proc UNIT_TEST_BINARY ROBUSTNESS_TEST_BINARY [sanitized]
# Exit 77 (skipped, with the reason) where the image cannot be mounted: not root, no loop
# device, a tool missing, or the mount refused (as in most containers); and without-proc
# in a sanitized build, since AddressSanitizer reads /proc to find the stack and reports
# false errors without it.
set -euo pipefail
way=$1
unit_tests=$2
robustness_tests=$3
sanitized=${4:-}

skip() {
  echo "ext4 test: $*" >&2
  exit 77
}
if [[ $way == without-proc && $sanitized == sanitized ]]; then
  skip "AddressSanitizer needs /proc to find the stack; the plain build runs this"
fi
[[ $(id -u) -eq 0 ]] || skip "mounting needs root"
[[ -c /dev/loop-control ]] || skip "no loop devices (/dev/loop-control is missing)"
for tool in mkfs.ext4:e2fsprogs losetup:mount mount:mount unshare:util-linux; do
  command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} is missing (package ${tool##*:})"
done

# shellcheck source=tests/scratch_mount.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch_mount.sh"

truncate -s 256M "$scratch/ext4.img"
mkfs.ext4 -q -F "$scratch/ext4.img"
mkdir "$scratch/mnt"
if ! refusal=$(mount -o loop "$scratch/ext4.img" "$scratch/mnt" 2>&1); then
  skip "the loop mount was refused: $refusal"
fi
mounted=$scratch/mnt
if [[ $(stat -f -c %T "$mounted") != ext2/ext3 ]]; then
  echo "ext4 test: $mounted is not ext4" >&2
  exit 1
fi
echo "ext4 test: ext4 through $(findmnt -n -o SOURCE "$mounted") at $mounted"

if [[ $way == with-proc ]]; then
  echo "ext4 test: with /proc, pictures written unnamed"
  TMPDIR=$mounted "$unit_tests" --gtest_filter='album_store_test.*'
  TMPDIR=$mounted "$robustness_tests" --gtest_filter='killed_while_publishing.*:killed_in_a_call.*'
  exit 0
fi

# An empty tmpfs over /proc in a mount namespace of the run's own: nothing outside sees it.
echo "ext4 test: without /proc, pictures under temporary names"
TMPDIR=$mounted unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  mount -t tmpfs -o size=4k,mode=555 none /proc
  [[ ! -e /proc/self/fd ]]
  "$1" --gtest_filter="album_store_test.*"
  "$2" --gtest_filter="killed_runs.*"
' ext4-without-proc "$unit_tests" "$robustness_tests"
