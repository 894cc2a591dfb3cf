#!/usr/bin/env bash
# Makes one Wine prefix for a test run and keeps a Wine server running for it.
#
#   eval "$(tools/windows/wine-prefix.sh [DIR])"   make (or reuse) the prefix in DIR, a new
#                                                 temporary folder when DIR is not given,
#                                                 and print the exports for it
#   tools/windows/wine-prefix.sh --stop DIR        stop the prefix's Wine server
#   tools/windows/wine-prefix.sh --remove DIR      stop it and delete the prefix
#
# The exports are WINEPREFIX, WINEDLLOVERRIDES (no Mono or Gecko, so Wine never tries to
# download them) and WINEDEBUG=-all. Children started with them share the prefix, also
# when a test runner gives each child its own HOME. The server exits by itself
# WINE_PERSIST seconds (default 600) after the last Wine process ends; --stop ends it now.
# Wine's first start leaves helper processes that inherit its standard streams, so every
# Wine command here runs with stdin, stdout and stderr on /dev/null: a caller reading this
# script's output through $(...) or a pipe sees its end.
set -euo pipefail

say() { echo "wine-prefix: $*" >&2; }
die() { say "$*"; exit 1; }
quiet() { "$@" </dev/null >/dev/null 2>&1; }

export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  die "wine is not installed; tools/windows/build-deps.sh installs it"
fi

absolute() { [[ "$1" == /* ]] && echo "$1" || echo "$PWD/$1"; }

stop() {
  export WINEPREFIX
  WINEPREFIX=$(absolute "$1")
  [[ -d "$WINEPREFIX" ]] || return 0
  quiet wineserver -k || true
  quiet wineserver -w || true
}

case "${1:-}" in
  --stop)
    [[ $# -eq 2 ]] || die "usage: $0 --stop DIR"
    stop "$2"
    exit 0 ;;
  --remove)
    [[ $# -eq 2 ]] || die "usage: $0 --remove DIR"
    stop "$2"
    [[ ! -f "$2/.album-dl-ready" && ! -f "$2/system.reg" && -n "$(ls -A "$2" 2>/dev/null)" ]] &&
      die "$2 does not look like a Wine prefix; not removing it"
    rm -rf "$2"
    exit 0 ;;
  -*) die "usage: $0 [DIR] | --stop DIR | --remove DIR" ;;
esac

if [[ $# -ge 1 ]]; then
  mkdir -p "$1"
  WINEPREFIX=$(cd "$1" && pwd)
else
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/album-dl-wine.XXXXXX")
fi
export WINEPREFIX

# The server keeps the registry in memory and writes it to the prefix's files only when it
# ends. A prefix is ready once those files hold what wineboot makes: a server that ended
# without writing them leaves a system.reg of some 14 KB (a whole one is some 1.7 MB), and
# every TLS connection of an exe in it then fails with "Insufficient randomness".
readonly ready=.album-dl-ready
registry_whole() {
  grep -q '^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\]' "$WINEPREFIX/system.reg" 2>/dev/null
}
if [[ -f "$WINEPREFIX/$ready" ]] && ! registry_whole; then
  say "$WINEPREFIX is marked ready but its registry is not whole; making it again"
  stop "$WINEPREFIX"
  find "$WINEPREFIX" -mindepth 1 -delete
fi
if [[ ! -f "$WINEPREFIX/$ready" ]]; then
  started=$SECONDS
  quiet wine wineboot -i || die "wineboot failed in $WINEPREFIX"
  # The server ends a few seconds after wineboot's last process, writing the registry.
  quiet wineserver -w || true
  registry_whole || die "wineboot left $WINEPREFIX without a whole registry"
  touch "$WINEPREFIX/$ready"
  say "made $WINEPREFIX in $((SECONDS - started)) s"
fi
# Then a server that stays, so that every later exe attaches to the same one. It refuses
# to start when one already runs for the prefix, which is as good. The first Wine program
# of a server starts Wine's own services, which keep that program's standard streams: a
# boot here starts them on /dev/null, not on a test's pipe or terminal.
quiet wineserver -p"${WINE_PERSIST:-600}" || true
quiet wine wineboot || die "wineboot failed in $WINEPREFIX"

printf 'export WINEPREFIX=%q\n' "$WINEPREFIX"
printf 'export WINEDLLOVERRIDES=%q\n' "$WINEDLLOVERRIDES"
printf 'export WINEDEBUG=%q\n' "$WINEDEBUG"
