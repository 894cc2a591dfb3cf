#!/usr/bin/env bash
# Feeds tools/apt-archive.sh apt source folders of both forms and checks the archive and
# keyring it reads for each suite, or that it fails when no source serves the suite.
#   tests/apt_archive_test.sh
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/tools/apt-archive.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect FOLDER SUITE "ARCHIVE KEYRING" (or "fails")
expect() {
  local folder=$1 suite=$2 wanted=$3 got
  if got=$(APT_SOURCES_DIR="$scratch/$folder" "$script" "$suite" 2>/dev/null); then
    got=$(paste -sd' ' <<<"$got")
  else
    got=fails
  fi
  if [[ "$got" != "$wanted" ]]; then
    echo "apt-archive test: $folder, $suite: got '$got', wanted '$wanted'" >&2
    failures=$((failures + 1))
  fi
}

# deb822, as on a full machine: a disabled stanza and a deb-src-only stanza come first.
mkdir -p "$scratch/deb822/sources.list.d"
cat >"$scratch/deb822/sources.list.d/debian.sources" <<'SOURCES'
# a comment
Types: deb
URIs: http://off.invalid/debian
Suites: bookworm
Enabled: no
Signed-By: /keys/off.gpg

Types: deb-src
URIs: http://src.invalid/debian
Suites: bookworm

Types: deb
URIs: http://main.invalid/debian/
Suites: bookworm bookworm-updates
Components: main
Signed-By: /keys/main.gpg

Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
SOURCES
# One-line, as debootstrap writes it, with options on a second entry.
mkdir -p "$scratch/one-line/sources.list.d"
cat >"$scratch/one-line/sources.list" <<'SOURCES'
deb http://main.invalid/debian bookworm main
deb [arch=amd64 signed-by=/keys/sec.gpg] http://security.invalid/debian-security bookworm-security main
SOURCES
default_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

expect deb822 bookworm "http://main.invalid/debian /keys/main.gpg"
expect deb822 bookworm-updates "http://main.invalid/debian /keys/main.gpg"
expect deb822 bookworm-security "http://security.invalid/debian-security $default_keyring"
expect deb822 bookworm-backports fails
expect one-line bookworm "http://main.invalid/debian $default_keyring"
expect one-line bookworm-security "http://security.invalid/debian-security /keys/sec.gpg"
expect one-line bookworm-updates fails
mkdir -p "$scratch/empty"
expect empty bookworm fails

((failures == 0))
