# The two commands a newcomer needs, on a fresh Debian machine:
#   make demo   builds and runs the demo
#   make test   builds and runs every test, then again under ASan and UBSan, then
#               runs the fuzzers for a minute (make fuzz)
# and, to look at the patcher without a desktop:
#   make screenshots   pictures of the real program under Xvfb, in build/screenshots/
# All install the Debian packages they need first (only those that are missing).
# A developer's quick round between changes:
#   make check  checks the includes, builds build/ and runs its tests (no sanitizers,
#               no fuzzing)
# For the Windows cross build (mingw-w64, tests under Wine):
#   make windows-deps  installs the toolchain and Wine, and builds the third-party
#                      libraries for Windows into build-windows/third-party/prefix

BUILD_DIR         ?= build
ASAN_BUILD_DIR    ?= build-asan
FUZZ_BUILD_DIR    ?= build-fuzz
WINDOWS_BUILD_DIR ?= build-windows
FUZZ_SECONDS      ?= 60
JOBS              ?= $(shell nproc)

# Our own builds treat warnings as errors; the plain one is the optimised Release build a
# packager makes, the sanitizer one a Debug build.
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVEX_WERROR=ON
ASAN_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMVEX_SANITIZE=ON -DLUMVEX_WERROR=ON
# The fuzz build: clang, only the libraries the fuzz targets need (no Qt, no tests).
FUZZ_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEX_WERROR=ON -DCMAKE_C_COMPILER=clang \
              -DCMAKE_CXX_COMPILER=clang++ -DLUMVEX_FUZZ=ON -DLUMVEX_BUILD_TESTS=OFF \
              -DLUMVEX_BUILD_APP=OFF
FUZZ_TARGETS = fuzz_patch_file fuzz_version_list fuzz_current_version

export ASAN_OPTIONS  = detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1

.PHONY: all deps build check-includes check test test-plain test-asan fuzz demo screenshots \
        package windows-deps clean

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

# The Debian package (CPack), in $(BUILD_DIR)/lumvex_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD_DIR) --target package

demo: build
	@/usr/bin/python3 -u scripts/demo.py $(BUILD_DIR)

screenshots: build
	@scripts/screenshots.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
