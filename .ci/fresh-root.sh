#!/usr/bin/env bash
# Proves the README's set-up on a fresh machine: makes a new minimal Debian 12 root with
# debootstrap, copies a clean clone of this checkout and ../shared into it, and runs there,
# as root, what the README tells a new user to run. Nothing is cached between runs.
#   .ci/fresh-root.sh 'COMMANDS'      (run with bash -c in the checkout inside the root)
# At the end, on success and on failure, every process started inside the root is
# stopped and everything mounted is unmounted before the root is removed.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commands=$1

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi
archive=$("$repo/tools/apt-archive.sh" bookworm | sed -n 1p)
keyring=$("$repo/tools/apt-archive.sh" bookworm | sed -n 2p)

root=$(mktemp -d /var/tmp/album-dl-fresh-root.XXXXXX)
chmod 755 "$root"  # as a real "/" is; apt drops to its own user to fetch

mounted_under_root() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts
}
cleanup() {
  local status=$?
  set +e
  # A Wine server left by an interrupted Windows test run goes first, the way Wine stops it.
  if [[ -x $root/usr/bin/wineserver ]]; then
    for prefix in "$root"/tmp/album-dl-wine.*/prefix; do
      [[ -d $prefix ]] && chroot "$root" /usr/bin/env WINEPREFIX="${prefix#"$root"}" \
        /usr/bin/wineserver -k >/dev/null 2>&1
    done
  fi
  # Processes whose root is the fresh root: the stand-in, nginx, a Wine server, ...
  for signal in TERM KILL; do
    for link in /proc/[0-9]*/root; do
      [[ $(readlink "$link" 2>/dev/null) == "$root" ]] || continue
      pid=${link#/proc/}; pid=${pid%/root}
      kill -s "$signal" "$pid" 2>/dev/null
    done
    sleep 1
  done
  # Deepest first, so FUSE mounts (the NTFS test's) go before the root; /dev came in with
  # --make-rslave, so nothing propagates back to the host.
  mounted_under_root | sort -r | while read -r point; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
  if [[ -n $(mounted_under_root) ]]; then
    echo "fresh-root: still mounted under $root, left in place:" >&2
    mounted_under_root >&2
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT

started=$SECONDS
echo "fresh-root: debootstrap --variant=minbase bookworm from the machine's own archive"
debootstrap --variant=minbase --keyring="$keyring" bookworm "$root" "$archive" \
  >"$root.debootstrap.log" 2>&1 || { tail -n 30 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
echo "fresh-root: root made in $((SECONDS - started)) s"

# "/" inside must be a mount point of its own, as on a real machine: a test mounts a
# small file system in a private mount namespace, which needs "/" to be one.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Packages must not start services (nginx) in the root: the network is the host's.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

mkdir -p "$root/work"
git clone -q --no-hardlinks "$repo" "$root/work/album-dl"
cp -rL "$repo/../shared" "$root/work/shared"

chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive \
  /bin/bash -c "set -euo pipefail; cd /work/album-dl; $commands"
