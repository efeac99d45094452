# The two commands a newcomer needs, on a fresh Debian machine:
#   make demo   builds and runs the demo
#   make test   builds and runs every test, then again under ASan and UBSan, then
#               runs the fuzzers for a minute (make fuzz), then the Windows build's
#               tests under Wine (make windows-test)
# and, to look at the patcher without a desktop:
#   make screenshots   pictures of the real programs (Lumvex, and Lumvex.exe under Wine)
#                      under Xvfb, in build/screenshots/
# All install the Debian packages they need first (only those that are missing).
# A developer's quick round between changes:
#   make check  checks the includes, builds build/ and runs its tests (no sanitizers,
#               no fuzzing)
# For the Windows cross build (mingw-w64, tests under Wine):
#   make windows-deps  installs the toolchain and Wine, and builds the third-party
#                      libraries for Windows into build-windows/third-party/prefix
#   make windows       the above, then builds build-windows/lumvex: the Win32 patcher
#                      bin/Lumvex.exe, bin/lumvex-pack.exe and the tests (LUMVEX_FOLDERS in
#                      CMakeLists.txt)
#   make windows-test  the above, then runs its tests under Wine (make test does too)

BUILD_DIR         ?= build
ASAN_BUILD_DIR    ?= build-asan
FUZZ_BUILD_DIR    ?= build-fuzz
WINDOWS_BUILD_DIR ?= build-windows
FUZZ_SECONDS      ?= 60
JOBS              ?= $(shell nproc)
# The Windows tests run two at a time: each Wine process is heavy.
WINDOWS_TEST_JOBS ?= 2

# Our own builds treat warnings as errors; the plain one is the optimised Release build a
# packager makes, the sanitizer one a Debug build (assertions kept) at -O1, as the
# sanitizers advise: unoptimised, its tests took three times as long.
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVEX_WERROR=ON
ASAN_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMVEX_SANITIZE=ON -DLUMVEX_WERROR=ON \
              "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
# The fuzz build: clang, only the libraries the fuzz targets need (no Qt, no tests).
FUZZ_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEX_WERROR=ON -DCMAKE_C_COMPILER=clang \
              -DCMAKE_CXX_COMPILER=clang++ -DLUMVEX_FUZZ=ON -DLUMVEX_BUILD_TESTS=OFF \
              -DLUMVEX_BUILD_APP=OFF
FUZZ_TARGETS = fuzz_patch_file fuzz_version_list fuzz_current_version
# The Windows build: mingw-w64, the third-party libraries of make windows-deps; its patcher
# is the Win32 one (winapp/), so no Qt.
WINDOWS_LUMVEX_DIR = $(WINDOWS_BUILD_DIR)/lumvex
WINDOWS_FLAGS = -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
                -DLUMVEX_WERROR=ON -DLUMVEX_BUILD_APP=OFF \
                -DLUMVEX_WINDOWS_PREFIX=$(abspath $(WINDOWS_BUILD_DIR))/third-party/prefix

export ASAN_OPTIONS  = detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1

.PHONY: all deps build check-includes check test test-plain test-asan fuzz demo screenshots \
        package windows-deps windows windows-test clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every #include "..." of our own code against the layering table, scripts/layers.txt:
# the compiler would accept an include that points up a layer.
check-includes: deps
	scripts/check-includes.py

check: check-includes build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test: check-includes build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD_DIR) $(ASAN_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=60
	$(MAKE) windows-test

# Builds the fuzz targets and runs them side by side for FUZZ_SECONDS each (see
# fuzz/README.md); fails on any crash.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD_DIR) $(FUZZ_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)
	fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The cross toolchain, Wine, and the third-party libraries built for Windows from Debian's
# source packages (a few minutes the first time, seconds when they are up to date).
windows-deps:
	@scripts/install-windows-deps.sh
	scripts/build-windows-libs.sh $(WINDOWS_BUILD_DIR)

windows: windows-deps
	cmake -S . -B $(WINDOWS_LUMVEX_DIR) $(WINDOWS_FLAGS)
	cmake --build $(WINDOWS_LUMVEX_DIR) -j $(JOBS)

# The tests under one persistent wineserver, stopped however they end (an interrupt too):
# nothing of Wine outlives the run. A test that fails is run once more before the run
# fails: a Wine process has been seen to end at its start, with an error status and not a
# word of output, once in hundreds of runs. The first failure's output stays in the log.
windows-test: windows
	trap 'scripts/wine-server.sh stop' EXIT; trap 'exit 130' INT TERM; \
	scripts/wine-server.sh start && \
	ctest --test-dir $(WINDOWS_LUMVEX_DIR) --output-on-failure -j $(WINDOWS_TEST_JOBS) \
		--repeat until-pass:2

# The Debian package (CPack), in $(BUILD_DIR)/lumvex_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD_DIR) --target package

demo: build
	@/usr/bin/python3 -u scripts/demo.py $(BUILD_DIR)

screenshots: build windows
	@scripts/screenshots.sh $(BUILD_DIR) $(WINDOWS_LUMVEX_DIR)/bin

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(WINDOWS_LUMVEX_DIR)
