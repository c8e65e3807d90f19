#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs them for long: each target for SECONDS (default 600), one after the other.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: port_text, conn_receive, ... (fuzz/*_fuzz.cpp)
# New inputs collect in build/fuzz/fuzz/corpus/TARGET, crashes in build/fuzz/artifacts. A crash
# input is replayed with: build/fuzz/fuzz/TARGET_fuzz FILE. The smoke runs of scripts/test.sh use
# the same build, the CMake preset fuzz (ctest --preset fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
jobs=${ZANVO_JOBS:-$(nproc)}
dir=build/fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake --preset fuzz >/dev/null # build/fuzz
cmake --build "$dir" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=${source##*/}
    targets+=("${name%_fuzz.cpp}")
  done
fi
mkdir -p "$dir/artifacts"
for t in "${targets[@]}"; do
  echo "=== fuzz $t for ${seconds}s"
  mkdir -p "$dir/fuzz/corpus/$t"
  "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" "$dir/fuzz/corpus/$t" "fuzz/corpus/$t"
done
