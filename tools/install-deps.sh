#!/usr/bin/env bash
# Installs the Debian packages a target needs, when any is missing. As root it installs
# them with apt-get; otherwise, or with --check, it names what is missing and stops.
#   tools/install-deps.sh [--check] program|demo|build|bench|fuzz ...
set -euo pipefail

check_only=false
if [[ ${1:-} == --check ]]; then
  check_only=true
  shift
fi

# program: the program and its manual page alone (make install).
# zlib, brotli and zstd undo the content codings.
program_packages=(g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  zlib1g-dev libbrotli-dev libzstd-dev)
# demo: the program and the stand-in service only (make demo, make try).
demo_packages=(g++ cmake make pkg-config ca-certificates libcurl4-openssl-dev
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev libzstd-dev)
# build: the program, its tests, the stand-in service and the Debian package (cpack
# needs file and dpkg-dev; the package test renders the manual page with man and col and
# checks the package with lintian, and the manual test checks the page with mandoc; the
# source tarball needs git and xz; the kill test on NTFS needs ntfs-3g, the one on ext4
# e2fsprogs and mount (mkfs.ext4, losetup); the kill and publish-order tests stop the
# program inside its calls with strace; the connection count serves an album from nginx
# and caddy; the format test runs clang-format).
build_packages=(g++ cmake make pkg-config ca-certificates libcurl4-openssl-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  libbrotli-dev libzstd-dev dpkg-dev file man-db bsdextrautils mandoc lintian git xz-utils ntfs-3g
  e2fsprogs mount strace nginx caddy openssl clang-format)
bench_packages=(nginx hyperfine curl time iproute2 python3 openssl)
fuzz_packages=(clang libclang-rt-dev)

wanted=()
for set in "$@"; do
  case "$set" in
    program) wanted+=("${program_packages[@]}") ;;
    demo) wanted+=("${demo_packages[@]}") ;;
    build) wanted+=("${build_packages[@]}") ;;
    bench) wanted+=("${bench_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if [[ $check_only == true ]]; then
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run 'sudo apt-get install ${missing[*]}' first" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing Debian packages: ${missing[*]}" >&2
  echo "install-deps: run 'sudo apt-get install ${missing[*]}' or run make as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
