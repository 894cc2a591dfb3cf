# Entry points. Every target installs the Debian packages it needs first (as root).
BUILD_DIR ?= build
JOBS ?= 2
# CI builds with warnings as errors.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
# The JSON conformance cases (the test_parsing folder of JSONTestSuite); CMake's default is
# ../shared/jsontestsuite/test_parsing beside the clone.
JSON_SUITE_DIR ?=
JSON_SUITE_OPTION = $(if $(JSON_SUITE_DIR),-DALBUM_DL_JSON_SUITE_DIR=$(abspath $(JSON_SUITE_DIR)))
# The makes that cmake --build starts under this one would each name the folders they
# enter and leave.
QUIET = -- --no-print-directory

.PHONY: all deps build demo-build test test-sanitize demo try bench package dist install uninstall \
  fuzz clean windows test-windows

all: build

deps:
	tools/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_WERROR=$(WERROR) \
	  -DALBUM_DL_TESTS=ON $(JSON_SUITE_OPTION)
	cmake --build $(BUILD_DIR) -j$(JOBS) $(QUIET)

# The program and the stand-in service only, with only their packages: what the demo and
# trying it by hand need.
demo-build:
	tools/install-deps.sh demo
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_WERROR=$(WERROR) \
	  -DALBUM_DL_TESTS=OFF -DALBUM_DL_STANDIN=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target album-dl album-standin $(QUIET)

test: build
	tools/run-tests.sh $(BUILD_DIR) -j$(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer (the
# flags are CMake's ALBUM_DL_SANITIZE).
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DALBUM_DL_WERROR=$(WERROR) -DALBUM_DL_SANITIZE=ON \
	  $(JSON_SUITE_OPTION)
	cmake --build build-sanitize -j$(JOBS) $(QUIET)
	tools/run-tests.sh build-sanitize -j$(JOBS)

demo: demo-build
	tools/demo.sh $(BUILD_DIR)

# The stand-in service with the demo album, for trying album-dl by hand: it prints what to
# paste into another terminal, and runs until Ctrl-C, which ends it with status 0.
try: demo-build
	tools/try.sh $(BUILD_DIR)

# album-dl against one curl process over a local nginx; ROUNDS and WORKLOADS pick what runs.
bench: build
	tools/install-deps.sh build bench
	bench/run.sh $(BUILD_DIR)/src/album-dl

# album-dl_<version>_amd64.deb in $(BUILD_DIR): the program, its manual page, the copyright
# file and the changelog.
# cpack and cmake --install make folders (and cpack the .deb's own members) with the modes
# of the umask, hence 022: a umask of 077 would make them 700.
package: build
	umask 022 && cmake --build $(BUILD_DIR) --target package $(QUIET)

# album-dl-<version>.tar.xz in $(BUILD_DIR), made from the committed tree (HEAD).
dist:
	tools/make-dist.sh $(BUILD_DIR)

# The program, its manual page, copyright file and changelog under PREFIX (DESTDIR is
# honoured), built with no tests in a build folder of its own and stripped. It installs no
# Debian packages: it names what is missing and stops.
PREFIX ?= /usr/local
INSTALL_BUILD_DIR ?= build-install
install:
	tools/install-deps.sh --check program
	cmake -S . -B $(INSTALL_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DALBUM_DL_TESTS=OFF \
	  -DALBUM_DL_STANDIN=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD_DIR) -j$(JOBS) $(QUIET)
	umask 022 && cmake --install $(INSTALL_BUILD_DIR) --strip

# Removes what the last make install installed, as its install_manifest.txt lists it.
uninstall:
	tools/uninstall.sh $(INSTALL_BUILD_DIR)/install_manifest.txt

# album-dl.exe cross-built with mingw-w64, linked statically (libcurl with OpenSSL, nghttp2,
# brotli, zstd and zlib), and album-dl-<version>-windows-x64.zip with it, its README,
# LICENSE.txt and THIRD-PARTY-NOTICES.txt, and the zip's SHA-256 beside it, in build-windows/.
WINDOWS_BUILD_DIR ?= build-windows
windows:
	tools/windows/build.sh $(WINDOWS_BUILD_DIR) -j$(JOBS)

# The unit tests of the Windows build, run through ctest and Wine in one Wine prefix.
test-windows: windows
	tools/windows/run-tests.sh $(WINDOWS_BUILD_DIR) -j$(JOBS)

FUZZ_SECONDS ?= 30
fuzz:
	tools/install-deps.sh build fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DALBUM_DL_FUZZ=ON \
	  -DALBUM_DL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j$(JOBS)
	tools/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(INSTALL_BUILD_DIR) build-sanitize build-fuzz $(WINDOWS_BUILD_DIR) \
	  $(WINDOWS_BUILD_DIR)-e2e demo-run
