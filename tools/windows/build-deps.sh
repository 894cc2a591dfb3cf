#!/usr/bin/env bash
# Builds the libraries that the Windows cross build links, into a cache outside the clone.
#
#   tools/windows/build-deps.sh                 install what is missing, build if needed;
#                                               the last line on stdout is the prefix
#   tools/windows/build-deps.sh --print-prefix  print the prefix only (no install, no build)
#
# As root it first installs the Debian packages of the Windows build and its tests with
# apt-get (only the missing ones). The prefix holds a static libcurl (Schannel, SSPI, zlib,
# IPv6, Unicode, HTTP only) built from Debian's curl source package, the mingw zlib from
# libz-mingw-w64-dev and the nlohmann/json headers, with CMake package files for CURL and
# nlohmann_json, and in share/notices the licence notices of everything that a static exe
# links (see write_notices). It lives in
#   ${ALBUM_DL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/album-dl/windows}/<key>
# where <key> hashes the mingw compiler's version (and the Debian versions of the mingw
# packages and headers it copies) and this script, so a new toolchain or a changed script
# builds a new prefix and a warm cache only prints. A build goes to a
# temporary folder beside it and is renamed into place when complete.
# The source package comes from the archive that this machine's own apt sources name.
# Environment: JOBS (parallel make jobs, default 2).
set -euo pipefail

readonly triplet=x86_64-w64-mingw32
readonly cc=$triplet-gcc-posix
readonly cxx=$triplet-g++-posix
readonly packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 libgnutls30
  zip unzip cmake make googletest nlohmann-json3-dev dpkg-dev)
# The packages whose files end up in the prefix or shape it: a new version builds anew.
readonly keyed_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
  nlohmann-json3-dev)
readonly mingw_root=/usr/$triplet
apt_archive=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/apt-archive.sh
readonly apt_archive
jobs=${JOBS:-2}
stage=""

say() { echo "build-deps: $*" >&2; }
die() { say "$*"; exit 1; }
# Runs a command with its output in the log file LOG; shows the log's end if it fails.
logged() {
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; die "failed: $* (log above)"; }
}

[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "JOBS must be a positive number, not '$jobs'"
print_only=false
case "${1:-}" in
  --print-prefix) print_only=true ;;
  "") ;;
  *) die "usage: $0 [--print-prefix]" ;;
esac

install_missing() {
  local missing=() package installed
  installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
    sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
  for package in "${packages[@]}"; do
    [[ "$installed" == *" $package "* ]] || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    die "missing Debian packages: ${missing[*]} (run 'sudo apt-get install ${missing[*]}')"
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

cache_root=${ALBUM_DL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/album-dl/windows}
prefix_path() {
  command -v "$cxx" >/dev/null || die "$cxx not found; run $0 without --print-prefix first"
  local key
  key=$({
    "$cxx" --version
    dpkg-query -W -f='${Package} ${Version}\n' "${keyed_packages[@]}" 2>/dev/null || true
    cat "${BASH_SOURCE[0]}"
  } | sha256sum | cut -c1-16)
  echo "$cache_root/$key"
}

# Writes deb-src entries for the main component of this release's suites, each with the
# archive address and keyring that the machine's own apt sources give it (read by
# tools/apt-archive.sh, in the deb822 and the one-line form).
write_source_entries() {
  local out_dir=$1 codename suite archive
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [[ -n "$codename" ]] || die "no VERSION_CODENAME in /etc/os-release"
  : >"$out_dir/machine.list"
  for suite in "$codename" "$codename-updates" "$codename-security"; do
    archive=$("$apt_archive" "$suite" 2>/dev/null) || continue
    printf 'deb-src [signed-by=%s] %s %s main\n' "$(sed -n 2p <<<"$archive")" \
      "$(sed -n 1p <<<"$archive")" "$suite" >>"$out_dir/machine.list"
  done
  [[ -s "$out_dir/machine.list" ]] || die "no Debian '$codename' archive found in the apt sources"
}

# Fetches and unpacks Debian's curl source package into the current folder, through a
# private apt configuration that leaves the machine's own lists and caches alone.
fetch_curl_source() {
  local apt_dir=$PWD/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  write_source_entries "$apt_dir/sources.list.d"
  local options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -q)
  [[ $(id -u) -ne 0 ]] || options+=(-o APT::Sandbox::User=root)
  logged apt.log apt-get "${options[@]}" update
  logged apt.log apt-get "${options[@]}" source --only-source curl
}

# Prints the paragraphs of a Debian copyright file in the machine-readable format whose
# Files name a path that matches the regular expression KEEP and not DROP, and the
# stand-alone License paragraphs that those name; the header paragraph is left out.
#   dep5_paragraphs FILE KEEP DROP
dep5_paragraphs() {
  awk -v keep="$2" -v drop="$3" '
    function flush() {
      if (lines > 0) { text[++count] = para; files[count] = patterns; license[count] = name }
      lines = 0; para = patterns = name = ""; in_files = 0
    }
    /^[ \t]*$/ { flush(); next }
    {
      para = para $0 "\n"
      lines++
      if ($0 ~ /^Files:/) { in_files = 1; sub(/^Files:[ \t]*/, ""); patterns = $0; next }
      if (in_files && $0 ~ /^[ \t]/) { patterns = patterns " " $0; next }
      in_files = 0
      if ($0 ~ /^License:/) { sub(/^License:[ \t]*/, ""); sub(/[ \t]+$/, ""); name = $0 }
    }
    END {
      flush()
      for (i = 1; i <= count; i++) {
        if (files[i] == "") continue
        k = split(files[i], pattern, /[ \t]+/)
        for (j = 1; j <= k; j++) {
          if (pattern[j] != "" && pattern[j] ~ keep && pattern[j] !~ drop) { wanted[i] = 1; break }
        }
        if (!wanted[i]) continue
        # "BSD-2-clause-NetBSD and ISC" needs the text of each.
        k = split(license[i], names, / (and|or) /)
        for (j = 1; j <= k; j++) needed[names[j]] = 1
      }
      for (i = 1; i <= count; i++) {
        if (files[i] != "" ? !wanted[i] : !(license[i] in needed)) continue
        if (printed++) print ""
        printf "%s", text[i]
      }
    }' "$1"
}

# The upstream part of a Debian package's version: 1:1.2.13+dfsg-1 gives 1.2.13.
upstream_version() {
  dpkg-query -W -f='${Version}' "$1" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//' -e 's/+dfsg.*//'
}

# "package NAME VERSION", where a notice's component comes from.
debian_package() {
  echo "package $1 $(dpkg-query -W -f='${Version}' "$1")"
}

# Writes the licence notices of everything that a static exe links, for
# THIRD-PARTY-NOTICES.txt (cmake/windows-zip.cmake): a file per component, and an index
# with a line per component of three fields, a tab between: its file, its name and version,
# and the Debian package it comes from. Debian's copyright files describe whole source
# packages; only the paragraphs of the parts that end up in the exe are kept.
#   write_notices DIR CURL_SOURCE_DIR CURL_VERSION
write_notices() {
  local dir=$1 src=$2 curl_version=$3 docs=/usr/share/doc gcc=g++-mingw-w64-x86-64-posix
  mkdir -p "$dir"
  # libcurl: COPYING covers every file built here. Debian's copyright names other licences
  # only for inet_ntop.c and inet_pton.c, compiled empty since Windows has both functions,
  # and for krb5.c, which serves FTP only.
  cp "$src/COPYING" "$dir/curl.txt"
  # zlib: the library's sources, without contrib/ and debian/.
  dep5_paragraphs "$docs/libz-mingw-w64-dev/copyright" '^[*]$' '^$' >"$dir/zlib.txt"
  # mingw-w64: the C runtime (crt/: start files, libmingwex, libmsvcrt) and winpthreads.
  # Left out: the profiling start files (linked only with -pg), the tests, the tools (widl,
  # gendef), the libraries not linked, and the headers with licences of their own. Of
  # those, album-dl includes only rpcsal.h, empty annotation macros, and stdarg.h, GCC's,
  # whose licence exempts the programs that include it; neither puts code into the exe.
  # The rest are COM, DirectX and driver interfaces.
  dep5_paragraphs "$docs/mingw-w64-x86-64-dev/copyright" \
    '^([*]|mingw-w64-crt/|mingw-w64-libraries/winpthreads/)' \
    '^(mingw-w64-crt/(profile|testcases)/|mingw-w64-libraries/winpthreads/tests_pthread/)' \
    >"$dir/mingw-w64.txt"
  # GCC: libstdc++ and libgcc are under the GPL with the GCC Runtime Library Exception,
  # which lets the exe go under album-dl's own licence. Kept: GCC's notice with the list of
  # the runtime libraries under the exception, and the exception's text.
  awk '
    /^GCC is Copyright/ { part = 1 }
    /^The libbacktrace library/ { part = 0 }
    /^GCC RUNTIME LIBRARY EXCEPTION/ { part = 2 }
    part == 2 && /^2\. No Weakening/ { last = 1 }
    part == 2 && last && /^$/ && ++blank == 2 { part = 0 }
    part { print }' "$docs/$gcc/copyright" >"$dir/gcc.txt"
  # nlohmann/json: the headers, without the packaging, tests and tools.
  dep5_paragraphs "$docs/nlohmann-json3-dev/copyright" '^([*]|include/)' '^$' \
    >"$dir/nlohmann-json.txt"

  grep -q 'Permission to use, copy, modify' "$dir/curl.txt" || die "no licence in curl's COPYING"
  grep -q '^License: Zlib' "$dir/zlib.txt" || die "no zlib licence in $dir/zlib.txt"
  grep -q '^License: ZPL-2.1' "$dir/mingw-w64.txt" || die "no mingw-w64 licence in $dir/mingw-w64.txt"
  grep -q 'winpthreads' "$dir/mingw-w64.txt" || die "no winpthreads notice in $dir/mingw-w64.txt"
  grep -q 'No Weakening of GCC Copyleft' "$dir/gcc.txt" ||
    die "no GCC Runtime Library Exception in $docs/$gcc/copyright"
  grep -q '^License: Expat' "$dir/nlohmann-json.txt" || die "no licence in $dir/nlohmann-json.txt"

  {
    printf 'curl.txt\tlibcurl %s\tsource package %s\n' "$curl_version" \
      "$(basename "$src"/../*.dsc .dsc | tr _ ' ')"
    printf 'zlib.txt\tzlib %s\t%s\n' "$(upstream_version libz-mingw-w64-dev)" \
      "$(debian_package libz-mingw-w64-dev)"
    printf 'mingw-w64.txt\tmingw-w64 %s: C runtime and winpthreads\t%s\n' \
      "$(upstream_version mingw-w64-x86-64-dev)" "$(debian_package mingw-w64-x86-64-dev)"
    printf 'gcc.txt\tGCC %s runtime libraries: libstdc++ and libgcc\t%s\n' \
      "$(upstream_version $gcc)" "$(debian_package $gcc)"
    printf 'nlohmann-json.txt\tnlohmann/json %s\t%s\n' "$(upstream_version nlohmann-json3-dev)" \
      "$(debian_package nlohmann-json3-dev)"
  } >"$dir/index"
}

build() {
  local prefix=$1 src
  mkdir -p "$cache_root"
  # Left by a build that was killed; no build runs for a day.
  find "$cache_root" -maxdepth 1 -name '.building-*' -mmin +1440 -exec rm -rf {} + || true
  stage=$(mktemp -d "$cache_root/.building-XXXXXX")
  trap 'cd / && rm -rf "$stage"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  cd "$stage"
  say "fetching Debian's curl source package"
  fetch_curl_source
  src=$(find . -maxdepth 1 -type d -name 'curl-*' | head -n1)
  [[ -n "$src" ]] || die "the curl source package did not unpack"
  say "building libcurl $(basename "$src") for $triplet"

  local out=$stage/prefix
  mkdir -p "$out/include" "$out/lib" "$src/lib/$triplet"
  # curl's own makefile for mingw; CPPFLAGS and CFLAGS go through the environment, where
  # they add to the makefile's include paths instead of replacing them. CURL_STATICLIB:
  # without it curl.h marks every curl_* function dllexport, and an exe that links this
  # libcurl.a would export them all. The stage's random path is mapped out of the objects.
  (cd "$src/lib" &&
    CPPFLAGS="-DHTTP_ONLY -DCURL_DISABLE_LDAP -DCURL_STATICLIB" \
      CFLAGS="-O2 -ffile-prefix-map=$stage=." \
      logged "$stage/make.log" make -f Makefile.mk -j"$jobs" CFG=-schannel-sspi-zlib-ipv6-unicode \
        TRIPLET=$triplet CC="$cc" AR=$triplet-ar RC=$triplet-windres ZLIB_PATH="$mingw_root" \
        libcurl.a)
  cp "$src/lib/libcurl.a" "$out/lib/"
  mkdir "$out/include/curl"
  cp "$src"/include/curl/*.h "$out/include/curl/"
  cp "$mingw_root/include/zlib.h" "$mingw_root/include/zconf.h" "$out/include/"
  cp "$mingw_root/lib/libz.a" "$out/lib/"
  cp -r /usr/include/nlohmann "$out/include/"
  mkdir -p "$out/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$out/share/cmake/"

  mkdir -p "$out/lib/cmake/CURL"
  cat >"$out/lib/cmake/CURL/CURLConfig.cmake" <<'EOF'
# Static libcurl for mingw-w64 (Schannel, SSPI, zlib), made by tools/windows/build-deps.sh.
get_filename_component(_curl_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CURL_VERSION_STRING "@VERSION@")
set(CURL_VERSION "@VERSION@")
set(CURL_INCLUDE_DIRS "${_curl_prefix}/include")
set(CURL_LIBRARIES CURL::libcurl)
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION "${_curl_prefix}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${_curl_prefix}/lib/libz.a;ws2_32;crypt32;bcrypt;advapi32;secur32")
endif()
set(CURL_FOUND TRUE)
unset(_curl_prefix)
EOF
  local version
  version=$(sed -n 's/^#define LIBCURL_VERSION "\(.*\)"/\1/p' "$out/include/curl/curlver.h")
  sed -i "s/@VERSION@/$version/" "$out/lib/cmake/CURL/CURLConfig.cmake"
  cat >"$out/lib/cmake/CURL/CURLConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
  {
    echo "curl source: $(basename ./*.dsc)"
    echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
    echo "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    "$cxx" --version | head -n1
  } >"$out/VERSIONS"
  write_notices "$out/share/notices" "$src" "$version"

  # A prefix in place is always complete: it appears by one rename, or not at all.
  mv -T "$out" "$prefix" 2>/dev/null || [[ -f "$prefix/lib/libcurl.a" ]] ||
    die "could not move the prefix into $prefix"
  cd /
  rm -rf "$stage"
  trap - EXIT INT TERM HUP
}

if $print_only; then
  prefix_path
  exit 0
fi
install_missing
prefix=$(prefix_path)
if [[ ! -d "$prefix" ]]; then
  started=$SECONDS
  build "$prefix"
  say "built $prefix in $((SECONDS - started)) s"
fi
echo "$prefix"
