#!/usr/bin/env bash
# Checks the Windows zip as it ships, and the exe inside it:
#   - the zip holds exactly album-dl.exe, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt;
#   - ZIP.sha256 names the zip and `sha256sum -c` accepts it;
#   - LICENSE.txt is the project's LICENSE and the texts have CRLF line ends;
#   - the notices, and the list in README.txt, carry libcurl, OpenSSL, nghttp2, brotli,
#     zstd, zlib, mingw-w64, the GCC runtime and nlohmann/json;
#   - the exe exports nothing and its DllCharacteristics are 0x160 (high-entropy ASLR,
#     ASLR, DEP);
#   - its manifest asks for no elevation (asInvoker) and carries VERSION.0;
#   - its version resource has the program's name, company, copyright and VERSION.
# Every check runs and every failure is named; the status is 1 if any failed.
#
#   tests/windows/zip_test.sh ZIP VERSION OBJDUMP WINDRES LICENSE
set -euo pipefail

(($# == 5)) || { echo "usage: $0 ZIP VERSION OBJDUMP WINDRES LICENSE" >&2; exit 2; }
zip=$1 version=$2 objdump=$3 windres=$4 license=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "zip test: $*" >&2
  failures=$((failures + 1))
}

[[ -f $zip ]] || { echo "zip test: no zip at $zip (make windows builds it)" >&2; exit 1; }

# The entries, whatever their order.
want=$(printf '%s\n' album-dl.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt | sort)
got=$(unzip -Z1 "$zip" | sort)
[[ $got == "$want" ]] || fail "the zip holds [$(echo $got)], not [$(echo $want)]"
unzip -tqq "$zip" >/dev/null || fail "unzip -t finds the zip damaged"
unzip -qq -o "$zip" -d "$scratch/unpacked" 2>/dev/null || true
dir=$scratch/unpacked

# The checksum file: one line, "<64 hex digits>  <the zip's name>", that sha256sum accepts.
name=${zip##*/}
if [[ ! -f $zip.sha256 ]]; then
  fail "no $name.sha256 beside the zip"
else
  grep -qxE "[0-9a-f]{64}  ${name//./\\.}" "$zip.sha256" && [[ $(wc -l <"$zip.sha256") -eq 1 ]] ||
    fail "$name.sha256 is not the one line '<sha-256>  $name': $(head -c 200 "$zip.sha256")"
  (cd "$(dirname "$zip")" && sha256sum -c --status "$name.sha256") ||
    fail "sha256sum -c rejects $name.sha256"
fi

# Texts for Windows: every line ends in CRLF, LICENSE.txt is the project's LICENSE.
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [[ -f $dir/$text ]] || continue
  if grep -qE $'(^|[^\r])$' "$dir/$text"; then
    fail "$text has a line without CRLF (line $(grep -nE $'(^|[^\r])$' "$dir/$text" | head -n 1 | cut -d: -f1))"
  fi
done
if [[ -f $dir/LICENSE.txt ]]; then
  tr -d '\r' <"$dir/LICENSE.txt" | cmp -s - "$license" || fail "LICENSE.txt is not $license"
fi

# The notices: each component by name, with a line of its licence or its holders.
if [[ -f $dir/THIRD-PARTY-NOTICES.txt ]]; then
  notices=$(tr -d '\r' <"$dir/THIRD-PARTY-NOTICES.txt")
  # README.txt lists them too, by the names it gives them.
  readme=$(tr -d '\r' <"$dir/README.txt" | tr '\n' ' ')
  while IFS='|' read -r component evidence named; do
    [[ $notices == *"$component"* ]] || fail "the notices do not name $component"
    [[ $notices == *"$evidence"* ]] || fail "the notices lack '$evidence' ($component)"
    [[ $readme == *"$named"* ]] || fail "README.txt does not name $named among the libraries"
  done <<'EOF'
libcurl|Daniel Stenberg|libcurl
OpenSSL|Apache License|OpenSSL
nghttp2|Tatsuhiro Tsujikawa|nghttp2
brotli|Brotli Authors|brotli
zstd|Yann Collet|zstd
zlib|Jean-loup Gailly and Mark Adler|zlib
mingw-w64|winpthreads|the mingw-w64 runtime
libstdc++|GCC RUNTIME LIBRARY EXCEPTION|the GCC runtime libraries
nlohmann/json|Niels Lohmann|nlohmann/json
EOF
else
  fail "no THIRD-PARTY-NOTICES.txt: the licences of the libraries in the exe are not shipped"
fi

exe=$dir/album-dl.exe
if [[ ! -f $exe ]]; then
  fail "no album-dl.exe to check"
  echo "zip test: $failures failure(s)" >&2
  exit 1
fi

# The PE header: no export table, and ASLR (64-bit) and DEP.
headers=$("$objdump" -p "$exe")
export_size=$(sed -nE 's/^Entry 0 [0-9a-f]+ ([0-9a-f]+) Export Directory.*/\1/p' <<<"$headers")
[[ $export_size =~ ^0+$ ]] || fail "album-dl.exe has an export table (size 0x${export_size:-?}): $(
  grep -cE '^\s+\[ *[0-9]+\] [A-Za-z_]' <<<"$headers") names exported"
characteristics=$(sed -nE 's/^DllCharacteristics\s+([0-9a-f]+)$/\1/p' <<<"$headers")
[[ $characteristics == 00000160 ]] ||
  fail "DllCharacteristics are ${characteristics:-missing}, not 00000160"

# The resources as windres reads them back, with the manifest's text made whole again.
resources=$("$windres" -J coff -O rc -i "$exe")
manifest=$(awk '/RT_MANIFEST/ { m = 1; next } m && /^END/ { m = 0 } m && /^ *"/' <<<"$resources" |
  sed -E 's/^ *"//; s/"$//; s/""/"/g; s/\\n$//' | tr '\n' ' ')
grep -qE '<requestedExecutionLevel[^>]* level="asInvoker"' <<<"$manifest" ||
  fail "the manifest asks for no asInvoker execution level"
grep -qE "<assemblyIdentity[^>]* version=\"${version//./\\.}\\.0\"" <<<"$manifest" ||
  fail "the manifest's assemblyIdentity does not carry version $version.0"

# The version resource: each value as Explorer and Task Manager show it.
while IFS='|' read -r key value; do
  line="VALUE \"$key\", \"$value\""
  grep -qF -- "$line" <<<"$resources" || fail "the version resource lacks $line"
done <<EOF
FileDescription|album-dl
CompanyName|the album-dl developers
LegalCopyright|Copyright (c) the album-dl developers, MIT license
InternalName|album-dl
OriginalFilename|album-dl.exe
ProductName|album-dl
FileVersion|$version
ProductVersion|$version
EOF
IFS=. read -r major minor patch <<<"$version"
for field in FILEVERSION PRODUCTVERSION; do
  grep -qE "^ *$field $major, $minor, $patch, 0$" <<<"$resources" ||
    fail "the version resource's $field is not $major, $minor, $patch, 0"
done

if ((failures)); then
  echo "zip test: $failures failure(s) in $zip" >&2
  exit 1
fi
echo "zip test: $name holds the four files, its checksum checks out, and album-dl.exe exports nothing, runs as invoker and says version $version"
