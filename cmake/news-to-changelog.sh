#!/usr/bin/env bash
# Writes NEWS as a Debian changelog: one entry per "album-dl X.Y.Z (YYYY-MM-DD)"
# heading, its "* " items as the entry's items, signed by MAINTAINER on that day.
#   cmake/news-to-changelog.sh NEWS MAINTAINER OUT
set -euo pipefail
news=$1
maintainer=$2
exec >"$3"

# An entry ends with its signature line, which needs the heading's date in RFC 5322 form.
sign() { printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$1")"; }

date=""
while IFS= read -r line; do
  if [[ $line =~ ^album-dl\ ([0-9]+\.[0-9]+\.[0-9]+)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
    [[ -z $date ]] || { sign "$date"; echo; }
    date=${BASH_REMATCH[2]}
    printf 'album-dl (%s) unstable; urgency=medium\n\n' "${BASH_REMATCH[1]}"
  elif [[ $line =~ ^-+$ || -z $line ]]; then
    continue
  elif [[ -n $date ]]; then
    printf '  %s\n' "$line"
  fi
done <"$news"
[[ -n $date ]] || { echo "news-to-changelog: no 'album-dl X.Y.Z (YYYY-MM-DD)' heading in $news" >&2; exit 1; }
sign "$date"
