#!/usr/bin/env bash
# The first thing to run: builds the library and the demo (installing missing Debian packages when
# run as root), then runs zanvo-demo: a listener and a client process on 127.0.0.1 over UDP that
# make the handshake and exchange 1,000 reliable messages. Arguments go to the demo:
#   scripts/demo.sh [--port N] [--count N] [--one-port]   (the port also from ZANVO_DEMO_PORT)
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo needs only CMake, Ninja and the compilers; the rest of the test set-up is not waited for.
tools_missing() {
  for tool in cmake ninja cc c++; do
    command -v "$tool" >/dev/null || return 0
  done
  return 1
}
if tools_missing; then
  scripts/install-deps.sh
  tools_missing && { echo "demo: CMake, Ninja or a compiler is still missing" >&2; exit 1; }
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
