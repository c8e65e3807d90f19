#!/usr/bin/env bash
# Builds the library and runs the whole suite: under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threading tests under ThreadSanitizer, the 32-bit Windows DLL and the suite cross-built with
# MinGW-w64 and run under Wine, and last the plain build, whose summary closes the run.
# Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# suite NAME BUILD_DIR CTEST_ARGS -- CMAKE_ARGS...
suite() {
  local name=$1 dir=$2 ctest_args=$3
  shift 4
  echo "=== $name: configure and build ($dir)"
  cmake -S . -B "$dir" -G Ninja -DZANVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 $ctest_args
}

suite "address+undefined sanitizers" build/asan "" -- \
  -DCMAKE_BUILD_TYPE=Debug -DZANVO_SANITIZE=address,undefined -DZANVO_BUILD_BENCH=OFF
suite "thread sanitizer" build/tsan "-L threads" -- \
  -DCMAKE_BUILD_TYPE=Debug -DZANVO_SANITIZE=thread -DZANVO_BUILD_BENCH=OFF

# Wine gets a prefix of its own inside the build tree, made once before the tests start.
export WINEPREFIX="$PWD/build/win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build/win
wineboot -i >/dev/null 2>&1
suite "windows dll under wine" build/win "" -- \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZANVO_BUILD_BENCH=OFF

suite "plain build" build/release "" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
