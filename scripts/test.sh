#!/usr/bin/env bash
# Builds the library and runs the whole suite, leg by leg:
#   asan       the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan       the threading tests (label "threads") under ThreadSanitizer
#   fuzz       a short smoke run of each fuzz target
#   valgrind   the suite under Valgrind's memcheck (scripts/valgrind.sh)
#   win32      the 32-bit Windows DLL and the suite, cross-built with MinGW-w64, under Wine
#   win64      the same for the 64-bit DLL
#   packaging  hosts of every kind against the installed, vendored and Windows builds
#              (scripts/check-package.sh; builds release, win32 and win64 first)
#   release    the plain build, whose test summary closes a whole run
# Each leg's build is the CMake preset of its name (CMakePresets.json), in build/LEG.
# Usage: scripts/test.sh [LEG...]   (no LEG: all of them, in this order)
# Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

all_legs=(asan tsan fuzz valgrind win32 win64 packaging release)
for leg in "$@"; do
  if [[ " ${all_legs[*]} " != *" $leg "* ]]; then
    echo "test.sh: unknown leg '$leg' (the legs: ${all_legs[*]})" >&2
    exit 2
  fi
done
[ $# -gt 0 ] || set -- "${all_legs[@]}"

scripts/install-deps.sh

jobs=${ZANVO_JOBS:-$(nproc)}
# zanvo_init reads the file that ZANVO_CONFIG names; the suite runs with the built-in settings.
unset ZANVO_CONFIG

# build PRESET: configures (the first time) and builds build/PRESET.
build() {
  echo "=== $1: configure and build (build/$1)"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# run_tests PRESET: the preset's tests; a Windows build's run under Wine in build/PRESET/wineprefix.
run_tests() {
  echo "=== $1: test"
  ctest --preset "$1" -j "$jobs"
}

for leg in "$@"; do
  started=$SECONDS
  case $leg in
  valgrind) ZANVO_JOBS=$jobs scripts/valgrind.sh ;;
  packaging)
    for preset in release win32 win64; do build "$preset"; done
    echo "=== packaging: hosts of every kind against the installed, vendored and Windows builds"
    ZANVO_JOBS=$jobs scripts/check-package.sh build/release build/win32 build/win64
    ;;
  *)
    build "$leg"
    run_tests "$leg"
    ;;
  esac
  echo "=== $leg: passed in $((SECONDS - started)) s"
done
