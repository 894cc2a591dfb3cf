#!/usr/bin/env bash
# Prints the Debian archive this machine installs from, as read from its own apt sources,
# so that nothing in the project names a mirror:
#   line 1: the archive address (the URI that serves the suite, e.g. bookworm)
#   line 2: the keyring that signs it
# Reads the deb822 form (/etc/apt/sources.list.d/*.sources, as on a full machine) and the
# one-line form (/etc/apt/sources.list, as in a debootstrap root), in that order.
#   tools/apt-archive.sh [SUITE]        (default: bookworm)
# APT_SOURCES_DIR overrides /etc/apt, for tests of this script.
set -euo pipefail
suite=${1:-bookworm}
apt_dir=${APT_SOURCES_DIR:-/etc/apt}
default_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# deb822: stanzas separated by blank lines; the first stanza of Types "deb", not marked
# "Enabled: no", whose Suites name the suite exactly gives its first URI and its Signed-By.
from_deb822() {
  awk -v suite="$suite" '
    function finish() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "" &&
          tolower(enabled) != "no") {
        print uri; print keyring; found = 1; exit
      }
      types = suites = uri = keyring = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { finish(); next }
    tolower($1) == "types:"     { sub(/^[^:]*:[ \t]*/, ""); types = $0 }
    tolower($1) == "suites:"    { sub(/^[^:]*:[ \t]*/, ""); suites = $0 }
    tolower($1) == "uris:"      { uri = $2 }
    tolower($1) == "signed-by:" { keyring = $2 }
    tolower($1) == "enabled:"   { enabled = $2 }
    END { if (!found) finish() }
  ' "$@"
}

# One-line form: deb [options] URI SUITE COMPONENT...
from_one_line() {
  awk -v suite="$suite" '
    $1 != "deb" { next }
    {
      keyring = ""; i = 2
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\].*/, "", keyring) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      if ($(i + 1) == suite) { print $i; print keyring; exit }
    }
  ' "$@"
}

answer=""
shopt -s nullglob
sources=("$apt_dir"/sources.list.d/*.sources)
if ((${#sources[@]})); then
  answer=$(for file in "${sources[@]}"; do from_deb822 "$file"; done | head -n 2)
fi
if [[ -z $answer ]]; then
  lists=()
  [[ -f $apt_dir/sources.list ]] && lists+=("$apt_dir/sources.list")
  lists+=("$apt_dir"/sources.list.d/*.list)
  ((${#lists[@]})) && answer=$(from_one_line "${lists[@]}" | head -n 2)
fi
if [[ -z $answer ]]; then
  echo "apt-archive: no 'deb' source for $suite in $apt_dir" >&2
  exit 1
fi
uri=$(sed -n 1p <<<"$answer")
keyring=$(sed -n 2p <<<"$answer")
echo "${uri%/}"
echo "${keyring:-$default_keyring}"
