#!/usr/bin/env bash
# Builds the library and runs the whole suite: under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threading tests under ThreadSanitizer, a short smoke run of each fuzz target, the unit suite
# under Valgrind's memcheck, the 32-bit Windows DLL and the suite cross-built with MinGW-w64 and
# run under Wine, the install/packaging check, and last the plain build, whose test summary closes
# the run. Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=${ZANVO_JOBS:-$(nproc)}
# zanvo_init reads the file that ZANVO_CONFIG names; the suite runs with the built-in settings.
unset ZANVO_CONFIG
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# build NAME BUILD_DIR CMAKE_ARGS...
build() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build ($dir)"
  cmake -S . -B "$dir" -G Ninja -DZANVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# run_tests NAME BUILD_DIR CTEST_ARGS...
run_tests() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: test"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

build "address+undefined sanitizers" build/asan \
  -DCMAKE_BUILD_TYPE=Debug -DZANVO_SANITIZE=address,undefined -DZANVO_BUILD_BENCH=OFF
run_tests "address+undefined sanitizers" build/asan

build "thread sanitizer" build/tsan \
  -DCMAKE_BUILD_TYPE=Debug -DZANVO_SANITIZE=thread -DZANVO_BUILD_BENCH=OFF
run_tests "thread sanitizer" build/tsan -L threads

CC=clang-14 CXX=clang++-14 build "fuzz targets (libFuzzer)" build/fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DZANVO_FUZZ=ON -DZANVO_BUILD_TESTS=OFF -DZANVO_BUILD_BENCH=OFF
run_tests "fuzz smoke runs" build/fuzz

scripts/valgrind.sh

build "windows dll" build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANVO_BUILD_BENCH=OFF
# Wine gets a prefix of its own inside the build tree, made once before the tests start.
export WINEPREFIX="$PWD/build/win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
run_tests "windows dll under wine" build/win

build "plain build" build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== packaging: hosts of every kind against the installed, vendored and Windows builds"
scripts/check-package.sh build/release build/win

run_tests "plain build" build/release
