#!/usr/bin/env bash
# Runs the unit suite under Valgrind's memcheck: a plain Debug build (no sanitizers) in build/debug
# (the CMake preset debug), every test case in its own process as usual. Any invalid access, use
# of an undefined value or definitely lost block fails that test. Extra arguments go to ctest
# (e.g. -R Wrapper). Left out by default: the long-haul tests that bound themselves by the wall
# clock for a full-speed run (tens of thousands of messages or peers) and time out under memcheck's
# slowdown, the thread stresses (AcceptThreads, OnePortThreads, ReadinessThreads) and the lock
# test, whose threads memcheck runs one at a time (ThreadSanitizer is their check; the lock
# test's threads then overlap too seldom to show that the lock excludes); ZANVO_VALGRIND_EXCLUDE= (empty) runs them too.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZANVO_JOBS:-$(nproc)}
# Memcheck runs a program some twenty times slower: the tests' stall allowances stretch by it and
# the scale tests shrink by it (tests/support/progress.h).
export ZANVO_TEST_SLOWDOWN=${ZANVO_TEST_SLOWDOWN:-20}
dir=build/debug
options="--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
options+=" --track-origins=yes --num-callers=30"
exclude=${ZANVO_VALGRIND_EXCLUDE-'^(SoakTest|UdpTwoProcess|ScaleTest|AcceptThreads|OnePortThreads|ReadinessThreads)\.|^ThreadsTest\.DefaultLockExcludes$'}
# Programs that ctest starts through the network-namespace launcher: under ctest's memcheck the
# launcher's shell would be what is checked, so these run whole under memcheck inside the launcher.
isolated=(tests/drivers/udp/udp_default_port_test)

echo "=== valgrind memcheck: configure and build ($dir, the CMake preset debug)"
cmake --preset debug >/dev/null
cmake --build "$dir" -j "$jobs"
echo "=== valgrind memcheck: test"
ctest --test-dir "$dir" -T memcheck --output-on-failure -j "$jobs" --timeout 1200 \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" -E "${exclude:+$exclude|}^UdpDefaultPort\." "$@"
if [ $# -eq 0 ]; then
  for program in "${isolated[@]}"; do
    echo "=== valgrind memcheck: $program, in a network namespace of its own"
    status=0
    # shellcheck disable=SC2086
    bash tests/network/netns.sh isolate valgrind $options "$dir/$program" || status=$?
    [ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
  done
fi
