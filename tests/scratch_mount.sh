# Sourced by the tests that mount a file system of their own: $scratch, a folder made for
# the run, and $mounted, set to the mount point once the file system is mounted. On exit
# the file system is unmounted (lazily if it is still busy) and the folder removed.
scratch=$(mktemp -d)
mounted=""
remove_scratch() {
  if [[ -n $mounted ]]; then
    umount "$mounted" 2>/dev/null || umount -l "$mounted"
  fi
  rm -rf "$scratch"
}
trap remove_scratch EXIT
