#!/usr/bin/env bash
# Builds the library and runs the whole suite: under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threading tests under ThreadSanitizer, then the plain build, which is last installed into a
# temporary prefix and used by an out-of-tree host program (scripts/check-package.sh).
# Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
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
suite "plain build" build/release "" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "=== packaging: install the plain build and build a host against it"
scripts/check-package.sh build/release
