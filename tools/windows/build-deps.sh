#!/usr/bin/env bash
# Builds the libraries that the Windows cross build links, into a cache outside the clone.
#
#   tools/windows/build-deps.sh                 install what is missing, build if needed;
#                                               the last line on stdout is the prefix
#   tools/windows/build-deps.sh --print-prefix  print the prefix only (no install, no build)
#
# As root it first installs the Debian packages of the Windows build and its tests with
# apt-get (only the missing ones). The prefix holds static libraries built from Debian's
# source packages: libcurl (OpenSSL, HTTP/2, zlib, brotli, zstd, IPv6, Unicode, HTTP
# only), OpenSSL 3's libssl and libcrypto, nghttp2, and the decoders of brotli and zstd;
# beside them the mingw zlib from libz-mingw-w64-dev and the nlohmann/json headers, CMake
# package files for CURL (with OpenSSL's targets) and nlohmann_json, and in share/notices
# the licence notices of everything that a static exe links (see write_notices). It lives in
#   ${ALBUM_DL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/album-dl/windows}/<key>
# where <key> hashes the mingw compiler's version, the Debian versions of the mingw
# packages and headers it copies, the Debian versions of the source packages it builds
# (the newest that the archive lists, so that a security update builds anew) and this
# script, so a new toolchain, source or script builds a new prefix and a warm cache only
# prints. A build goes to a temporary folder beside it and is renamed into place when
# complete.
# The source packages come from the archive that this machine's own apt sources name,
# through a private apt configuration in the cache (apt/) whose lists each run refreshes;
# without a network the lists of the last run are used, with a warning.
# Environment: JOBS (parallel make jobs, default 2).
set -euo pipefail

readonly triplet=x86_64-w64-mingw32
readonly cc=$triplet-gcc-posix
readonly cxx=$triplet-g++-posix
readonly packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 libgnutls30
  zip unzip cmake make perl googletest nlohmann-json3-dev dpkg-dev nginx brotli zstd openssl
  caddy)
# The source packages built into the prefix.
readonly source_packages=(openssl nghttp2 brotli libzstd curl)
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
apt_dir=$cache_root/apt
prefix_path() {
  command -v "$cxx" >/dev/null || die "$cxx not found; run $0 without --print-prefix first"
  local key package version sources=""
  # Outside the hash's pipe, so that a package the lists lack ends the script.
  for package in "${source_packages[@]}"; do
    version=$(source_versions "$package" | sed -n 1p)
    sources+="source $package $version"$'\n'
  done
  key=$({
    "$cxx" --version
    dpkg-query -W -f='${Package} ${Version}\n' "${keyed_packages[@]}" 2>/dev/null || true
    printf '%s' "$sources"
    cat "${BASH_SOURCE[0]}"
  } | sha256sum | cut -c1-16)
  echo "$cache_root/$key"
}

apt_options() {
  local options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -q)
  [[ $(id -u) -ne 0 ]] || options+=(-o APT::Sandbox::User=root)
  printf '%s\n' "${options[@]}"
}

# Refreshes the private lists of source packages; keeps the last ones when the archive
# cannot be reached.
update_source_lists() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  write_source_entries "$apt_dir/sources.list.d"
  local options
  mapfile -t options < <(apt_options)
  if ! apt-get "${options[@]}" update >"$apt_dir/update.log" 2>&1; then
    ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1 ||
      { tail -n 20 "$apt_dir/update.log" >&2; die "cannot read the archive's source lists"; }
    say "warning: the archive's source lists could not be refreshed; using those of the last run"
  fi
}

# The versions of source package NAME in the private lists, newest first.
source_versions() {
  local options found versions=() version i
  mapfile -t options < <(apt_options)
  [[ -d "$apt_dir/lists" ]] || die "no source lists in $apt_dir; run $0 without --print-prefix first"
  mapfile -t found < <(apt-cache "${options[@]}" showsrc --only-source "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u)
  for version in "${found[@]}"; do
    for ((i = ${#versions[@]}; i > 0; i--)); do
      dpkg --compare-versions "${versions[i - 1]}" ge "$version" && break
      versions[i]=${versions[i - 1]}
    done
    versions[i]=$version
  done
  ((${#versions[@]} > 0)) || die "the archive lists no source package $1"
  printf '%s\n' "${versions[@]}"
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

# Fetches and unpacks source package NAME into the current folder and prints its version:
# the newest that the lists name, or, when the archive does not serve that one (yet), the
# newest that it does, with a warning.
fetch_source() {
  local name=$1 options versions version
  mapfile -t options < <(apt_options)
  mapfile -t versions < <(source_versions "$name")
  for version in "${versions[@]}"; do
    if apt-get "${options[@]}" source --only-source "$name=$version" >>apt.log 2>&1; then
      [[ "$version" == "${versions[0]}" ]] ||
        say "warning: $name ${versions[0]} cannot be fetched (see apt.log); building $version"
      echo "$version"
      return 0
    fi
  done
  tail -n 20 apt.log >&2
  die "the source package $name cannot be fetched"
}

# The folder that source package NAME of VERSION unpacked to, from its .dsc.
source_dir() {
  local dsc upstream
  dsc=$(ls ./"$1"_*.dsc | grep -F "_${2#*:}.dsc" | head -n 1)
  [[ -n "$dsc" ]] || die "no .dsc of $1 $2"
  upstream=${2#*:}
  upstream=${upstream%-*}
  [[ -d "$1-$upstream" ]] || die "$dsc did not unpack to $1-$upstream"
  echo "$PWD/$1-$upstream"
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

# The upstream part of a Debian version: 1:1.2.13+dfsg-1 gives 1.2.13.
upstream_of() {
  sed -e 's/^[0-9]*://' -e 's/-[^-]*$//' -e 's/+dfsg.*//' <<<"$1"
}

# The upstream part of an installed Debian package's version.
upstream_version() {
  upstream_of "$(dpkg-query -W -f='${Version}' "$1")"
}

# The Debian version of the unpacked source in DIR, and "NAME VERSION" of its package.
version_of() { dpkg-parsechangelog -l "$1/debian/changelog" -S Version; }
source_package_of() {
  echo "$(dpkg-parsechangelog -l "$1/debian/changelog" -S Source) $(version_of "$1")"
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
#   write_notices DIR CURL_SOURCE_DIR CURL_VERSION OPENSSL_DIR NGHTTP2_DIR BROTLI_DIR ZSTD_DIR
write_notices() {
  local dir=$1 src=$2 curl_version=$3 docs=/usr/share/doc gcc=g++-mingw-w64-x86-64-posix
  local openssl=$4 nghttp2=$5 brotli=$6 zstd=$7
  mkdir -p "$dir"
  # libcurl: COPYING covers every file built here. Debian's copyright names other licences
  # only for inet_ntop.c and inet_pton.c, compiled empty since Windows has both functions,
  # and for krb5.c, which serves FTP only.
  cp "$src/COPYING" "$dir/curl.txt"
  # OpenSSL: the library's sources, without debian/ and the Perl module that only its
  # build runs; Debian's copyright points to the Apache License's text, which follows it
  # whole from the source's LICENSE.txt.
  {
    dep5_paragraphs "$openssl/debian/copyright" '^[*]$' '^$'
    printf '\nThe Apache License 2.0, from OpenSSL'"'"'s LICENSE.txt:\n\n'
    cat "$openssl/LICENSE.txt"
  } >"$dir/openssl.txt"
  # nghttp2, brotli and zstd: their libraries' sources; not the tests, documentation
  # themes, build macros, examples, wrappers or dictionary builder, none of which is built.
  dep5_paragraphs "$nghttp2/debian/copyright" '^[*]$' '^$' >"$dir/nghttp2.txt"
  dep5_paragraphs "$brotli/debian/copyright" '^[*]$' '^$' >"$dir/brotli.txt"
  # zstd is used under its BSD licence, whose text in Debian's copyright names another
  # project's holders: zstd's own LICENSE follows it.
  {
    dep5_paragraphs "$zstd/debian/copyright" '^[*]$' '^$'
    printf '\nzstd is used here under the BSD licence; its text, from zstd'"'"'s LICENSE:\n\n'
    cat "$zstd/LICENSE"
  } >"$dir/zstd.txt"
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
  grep -q '^License: Apache-2.0' "$dir/openssl.txt" && grep -q 'TERMS AND CONDITIONS' "$dir/openssl.txt" ||
    die "no Apache License in $dir/openssl.txt"
  grep -q '^License: Expat' "$dir/nghttp2.txt" || die "no licence in $dir/nghttp2.txt"
  grep -q '^License: MIT' "$dir/brotli.txt" || die "no licence in $dir/brotli.txt"
  grep -q 'For Zstandard software' "$dir/zstd.txt" || die "no BSD licence of zstd in $dir/zstd.txt"

  {
    printf 'curl.txt\tlibcurl %s\tsource package %s\n' "$curl_version" \
      "$(source_package_of "$src")"
    printf 'openssl.txt\tOpenSSL %s\tsource package %s\n' "$(upstream_of "$(version_of "$openssl")")" \
      "$(source_package_of "$openssl")"
    printf 'nghttp2.txt\tnghttp2 %s\tsource package %s\n' "$(upstream_of "$(version_of "$nghttp2")")" \
      "$(source_package_of "$nghttp2")"
    printf 'brotli.txt\tbrotli %s: the decoder\tsource package %s\n' \
      "$(upstream_of "$(version_of "$brotli")")" "$(source_package_of "$brotli")"
    printf 'zstd.txt\tzstd %s: the decoder\tsource package %s\n' "$(upstream_of "$(version_of "$zstd")")" \
      "$(source_package_of "$zstd")"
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

# The Debian changelog's time of the source in SRC: OpenSSL writes it into its library as
# the build date, so the library does not change with the time it is built.
changelog_time() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp
}

# OpenSSL 3: Debian's source as patched, configured for mingw-w64, libraries only. Its
# sources are compiled by paths relative to SRC, so no path of the stage reaches the
# objects; the configuration's flags and the build date (the changelog's time) are written
# into libcrypto's version text. OpenSSL reads no configuration file by itself
# (no-autoload-config; libcurl asks for none either), and the folders it would look in are
# Windows' own for OpenSSL, which only an administrator can write, not the default
# /usr/local, a folder any user may make on the current drive.
build_openssl() {
  local src=$1 out=$2
  (cd "$src" &&
    SOURCE_DATE_EPOCH=$(changelog_time "$src") \
      logged "$stage/openssl.log" ./Configure mingw64 no-shared no-tests no-autoload-config \
        "--prefix=C:/Program Files/OpenSSL" "--openssldir=C:/Program Files/Common Files/SSL" \
        --cross-compile-prefix=$triplet- CC=gcc-posix &&
    SOURCE_DATE_EPOCH=$(changelog_time "$src") \
      logged "$stage/openssl.log" make -j"$jobs" build_libs)
  cp "$src/libssl.a" "$src/libcrypto.a" "$out/lib/"
  mkdir -p "$out/include/openssl"
  cp "$src"/include/openssl/*.h "$out/include/openssl/"
}

# Compiles the C files named after SRC with FLAGS into one static library LIB: for the
# libraries whose own builds (autotools, CMake) would cost more than their few files.
#   compile_library LIB SRC "FLAGS" FILE...
compile_library() {
  local lib=$1 src=$2 flags=$3 file objects=()
  shift 3
  local dir=$stage/objects/${lib%.a}
  mkdir -p "$dir"
  for file in "$@"; do
    local object=$dir/${file//\//_}
    object=${object%.c}.o
    # shellcheck disable=SC2086 # FLAGS are words
    (cd "$src" && logged "$stage/make.log" "$cc" -O2 $flags -c "$file" -o "$object")
    objects+=("$object")
  done
  rm -f "$lib"
  logged "$stage/make.log" $triplet-ar rcD "$lib" "${objects[@]}"
}

# nghttp2: the library only, as a static one (NGHTTP2_STATICLIB also for libcurl, whose
# nghttp2.h would otherwise import it from a DLL), with GetTickCount64 as its clock.
build_nghttp2() {
  local src=$1 out=$2 version=$3 number
  number=$(printf '0x%02x%02x%02x' ${version//./ })
  sed -e "s/@PACKAGE_VERSION@/$version/" -e "s/@PACKAGE_VERSION_NUM@/$number/" \
    "$src/lib/includes/nghttp2/nghttp2ver.h.in" >"$src/lib/includes/nghttp2/nghttp2ver.h"
  local files
  mapfile -t files < <(cd "$src" && ls lib/*.c)
  compile_library "$out/lib/libnghttp2.a" "$src" \
    "-DNGHTTP2_STATICLIB -DBUILDING_NGHTTP2 -DHAVE_TIME_H -DHAVE_SYSINFOAPI_H -DHAVE_GETTICKCOUNT64 -Ilib/includes -Ilib" \
    "${files[@]}"
  mkdir -p "$out/include/nghttp2"
  cp "$src"/lib/includes/nghttp2/nghttp2.h "$src"/lib/includes/nghttp2/nghttp2ver.h \
    "$out/include/nghttp2/"
}

# brotli: the decoder and what it shares with the encoder; libcurl only decodes.
build_brotli() {
  local src=$1 out=$2 files
  mapfile -t files < <(cd "$src" && ls c/common/*.c)
  compile_library "$out/lib/libbrotlicommon.a" "$src" "-Ic/include" "${files[@]}"
  mapfile -t files < <(cd "$src" && ls c/dec/*.c)
  compile_library "$out/lib/libbrotlidec.a" "$src" "-Ic/include" "${files[@]}"
  mkdir -p "$out/include/brotli"
  cp "$src"/c/include/brotli/*.h "$out/include/brotli/"
}

# zstd: the decoder, without the legacy formats and without threads.
build_zstd() {
  local src=$1 out=$2 files
  mapfile -t files < <(cd "$src" && ls lib/common/{debug,entropy_common,error_private,fse_decompress,xxhash,zstd_common}.c lib/decompress/*.c)
  compile_library "$out/lib/libzstd.a" "$src" "-DZSTD_LEGACY_SUPPORT=0 -DZSTD_MULTITHREAD=0 -DZSTD_DISABLE_ASM" \
    "${files[@]}"
  cp "$src"/lib/zstd.h "$src"/lib/zstd_errors.h "$out/include/"
}

build() {
  local prefix=$1
  mkdir -p "$cache_root"
  # Left by a build that was killed; no build runs for a day.
  find "$cache_root" -maxdepth 1 -name '.building-*' -mmin +1440 -exec rm -rf {} + || true
  stage=$(mktemp -d "$cache_root/.building-XXXXXX")
  trap 'cd / && rm -rf "$stage"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  cd "$stage"
  local out=$stage/prefix package
  mkdir -p "$out/include" "$out/lib"
  declare -A version dir
  for package in "${source_packages[@]}"; do
    say "fetching Debian's $package source package"
    version[$package]=$(fetch_source "$package")
    dir[$package]=$(source_dir "$package" "${version[$package]}")
  done

  say "building OpenSSL $(basename "${dir[openssl]}") for $triplet"
  build_openssl "${dir[openssl]}" "$out"
  say "building nghttp2, brotli and zstd"
  build_nghttp2 "${dir[nghttp2]}" "$out" "$(upstream_of "${version[nghttp2]}")"
  build_brotli "${dir[brotli]}" "$out"
  build_zstd "${dir[libzstd]}" "$out"
  cp "$mingw_root/include/zlib.h" "$mingw_root/include/zconf.h" "$out/include/"
  cp "$mingw_root/lib/libz.a" "$out/lib/"

  local src=${dir[curl]}
  say "building libcurl $(basename "$src") for $triplet"
  # curl 7.88 takes a socket whose poll results hold POLLRDBAND for broken, and Windows'
  # POLLIN is POLLRDNORM | POLLRDBAND: every socket with bytes waiting looks broken there.
  # libcurl checks an idle connection before it uses it again, so each connection that the
  # server had sent a frame on (an HTTP/2 server that ends a stream with an empty frame
  # after the body, or pings) was closed, and the next request made a new one. curl 8.0
  # stopped taking POLLRDBAND for an error; this makes the same change.
  sed -i 's/if(pfd\[num\]\.revents & (POLLRDBAND|POLLPRI|POLLNVAL))/if(pfd[num].revents \& (POLLPRI|POLLNVAL))/' \
    "$src/lib/select.c"
  [[ $(grep -cF 'if(pfd[num].revents & (POLLPRI|POLLNVAL))' "$src/lib/select.c") == 2 ]] ||
    die "curl's lib/select.c does not read as expected: its sockets checked for reading may still take POLLRDBAND for an error"
  mkdir -p "$src/lib/$triplet"
  # curl's own makefile for mingw; CPPFLAGS and CFLAGS go through the environment, where
  # they add to the makefile's include paths instead of replacing them. CURL_STATICLIB:
  # without it curl.h marks every curl_* function dllexport, and an exe that links this
  # libcurl.a would export them all. The stage's random path is mapped out of the objects.
  # Each library's headers come from the prefix, where they were put above.
  (cd "$src/lib" &&
    CPPFLAGS="-DHTTP_ONLY -DCURL_DISABLE_LDAP -DCURL_STATICLIB -DNGHTTP2_STATICLIB" \
      CFLAGS="-O2 -ffile-prefix-map=$stage=." \
      logged "$stage/make.log" make -f Makefile.mk -j"$jobs" \
        CFG=-ssl-nghttp2-brotli-zstd-zlib-ipv6-unicode TRIPLET=$triplet CC="$cc" \
        AR=$triplet-ar RC=$triplet-windres OPENSSL_PATH="$out" NGHTTP2_PATH="$out" \
        BROTLI_PATH="$out" ZSTD_PATH="$out" ZLIB_PATH="$out" libcurl.a)
  cp "$src/lib/libcurl.a" "$out/lib/"
  mkdir "$out/include/curl"
  cp "$src"/include/curl/*.h "$out/include/curl/"
  cp -r /usr/include/nlohmann "$out/include/"
  mkdir -p "$out/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$out/share/cmake/"

  # Nothing of the stage's random path may stay in what the exe links.
  local lib
  for lib in "$out"/lib/*.a; do
    if grep -qF "$stage" "$lib"; then die "$lib holds the build folder's path $stage"; fi
  done

  mkdir -p "$out/lib/cmake/CURL"
  cat >"$out/lib/cmake/CURL/CURLConfig.cmake" <<'EOF'
# Static libcurl for mingw-w64 (OpenSSL, nghttp2, brotli, zstd, zlib), made by
# tools/windows/build-deps.sh. It gives OpenSSL's targets too: the program reaches
# OpenSSL beside libcurl, and links the same libraries.
get_filename_component(_curl_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CURL_VERSION_STRING "@VERSION@")
set(CURL_VERSION "@VERSION@")
set(CURL_INCLUDE_DIRS "${_curl_prefix}/include")
set(CURL_LIBRARIES CURL::libcurl)
if(NOT TARGET OpenSSL::Crypto)
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${_curl_prefix}/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
endif()
if(NOT TARGET OpenSSL::SSL)
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${_curl_prefix}/lib/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
endif()
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION "${_curl_prefix}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${_curl_prefix}/lib/libnghttp2.a;${_curl_prefix}/lib/libbrotlidec.a;${_curl_prefix}/lib/libbrotlicommon.a;${_curl_prefix}/lib/libzstd.a;${_curl_prefix}/lib/libz.a;OpenSSL::SSL")
endif()
set(CURL_FOUND TRUE)
unset(_curl_prefix)
EOF
  local curl_version
  curl_version=$(sed -n 's/^#define LIBCURL_VERSION "\(.*\)"/\1/p' "$out/include/curl/curlver.h")
  sed -i "s/@VERSION@/$curl_version/" "$out/lib/cmake/CURL/CURLConfig.cmake"
  cat >"$out/lib/cmake/CURL/CURLConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$curl_version")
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
    for package in "${source_packages[@]}"; do
      echo "$package source ${version[$package]}"
    done
    echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
    echo "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    "$cxx" --version | head -n1
  } >"$out/VERSIONS"
  write_notices "$out/share/notices" "$src" "$curl_version" "${dir[openssl]}" "${dir[nghttp2]}" \
    "${dir[brotli]}" "${dir[libzstd]}"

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
update_source_lists
prefix=$(prefix_path)
if [[ ! -d "$prefix" ]]; then
  started=$SECONDS
  build "$prefix"
  say "built $prefix in $((SECONDS - started)) s"
fi
echo "$prefix"
