# Entry points. Every target installs the Debian packages it needs first (as root).
BUILD_DIR ?= build
JOBS ?= 2
# CI builds with warnings as errors.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)

.PHONY: all deps build demo-build test demo try bench package install fuzz clean windows test-windows

all: build

deps:
	tools/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_WERROR=$(WERROR) \
	  -DALBUM_DL_TESTS=ON
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The program and the stand-in service only, with only their packages: what the demo and
# trying it by hand need.
demo-build:
	tools/install-deps.sh demo
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALBUM_DL_WERROR=$(WERROR) \
	  -DALBUM_DL_TESTS=OFF -DALBUM_DL_STANDIN=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target album-dl album-standin

test: build
	tools/run-tests.sh $(BUILD_DIR) -j$(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DALBUM_DL_WERROR=$(WERROR) -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build build-sanitize -j$(JOBS)
	tools/run-tests.sh build-sanitize -j$(JOBS)

demo: demo-build
	tools/demo.sh $(BUILD_DIR)

# The stand-in service with the demo album, for trying album-dl by hand: it prints what to
# paste into another terminal, and runs until Ctrl-C.
try: demo-build
	tools/try.sh $(BUILD_DIR)

# album-dl against one curl process over a local nginx; ROUNDS and WORKLOADS pick what runs.
bench: build
	tools/install-deps.sh build bench
	bench/run.sh $(BUILD_DIR)/src/album-dl

package: build
	cmake --build $(BUILD_DIR) --target package

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# album-dl.exe cross-built with mingw-w64, linked statically (libcurl with Schannel, zlib),
# and album-dl-<version>-windows-x64.zip with it and its README, in build-windows/.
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
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz demo-run
