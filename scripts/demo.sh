#!/usr/bin/env bash
# The first thing to run: builds the library and the demo (installing missing Debian packages when
# run as root), then runs zanvo-demo: a listener and a client process on 127.0.0.1 over UDP that
# make the handshake and exchange 1,000 reliable messages. Arguments go to the demo:
#   scripts/demo.sh [--port N] [--count N]      (the port also from ZANVO_DEMO_PORT)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! scripts/install-deps.sh; then
  # Without root the packages cannot be installed; the demo needs only the compiler and CMake.
  for tool in cmake ninja cc c++; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing" >&2; exit 1; }
  done
fi

build=${ZANVO_DEMO_BUILD:-build/demo}
log=$build/demo-build.log
mkdir -p "$build"
echo "demo: building the library and the demo in $build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZANVO_BUILD_TESTS=OFF -DZANVO_BUILD_BENCH=OFF &&
       cmake --build "$build" -j "${ZANVO_JOBS:-6}" --target zanvo-demo; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "demo: the build failed (the whole log is in $log)" >&2
  exit 1
fi
exec "$build/examples/zanvo-demo" "$@"
