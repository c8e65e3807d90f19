#!/usr/bin/env bash
# Installs a configured build into a temporary prefix, checks the installed layout and the
# library's exports, then builds the out-of-tree host of tests/packaging/consumer against the
# installed package twice (CMake find_package, and pkg-config with the C compiler) and runs both,
# and the C examples (chat, demo) against it.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD_DIR}
consumer=$PWD/tests/packaging/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "--- install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

header=$prefix/include/zanvo.h
config=$(find "$prefix" -name zanvoConfig.cmake -print -quit)
version_file=$(find "$prefix" -name zanvoConfigVersion.cmake -print -quit)
pc=$(find "$prefix" -name zanvo.pc -print -quit)
[ -f "$header" ] || fail "no include/zanvo.h"
[ -n "$config" ] || fail "no zanvoConfig.cmake"
[ -n "$version_file" ] || fail "no zanvoConfigVersion.cmake"
[ -n "$pc" ] || fail "no zanvo.pc"
libdir=$(dirname "$(dirname "$pc")")

# The development link points at the soname link, which points at the versioned file.
[ -L "$libdir/libzanvo.so" ] || fail "libzanvo.so is not a symbolic link"
soname=$(readelf -d "$libdir/libzanvo.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "libzanvo.so carries no soname"
[ "$(readlink "$libdir/libzanvo.so")" = "$soname" ] || fail "libzanvo.so does not point at $soname"
[ -L "$libdir/$soname" ] || fail "$soname is not a symbolic link"
[ -f "$(readlink -f "$libdir/$soname")" ] || fail "$soname points at nothing"

# The library exports exactly the 25 functions of the module definition, and nothing else.
expected=$(sed -n 's/^ *\(zanvo_[a-z_]*\) *$/\1/p' src/core/zanvo.def | sort)
exported=$(nm -D --defined-only "$libdir/libzanvo.so" | awk '{print $NF}' | sort)
[ "$(echo "$expected" | wc -l)" -eq 25 ] || fail "zanvo.def does not list 25 exports"
if [ "$exported" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  fail "the exported symbols differ from zanvo.def (< missing, > extra)"
fi

echo "--- build the host with find_package(zanvo CONFIG)"
cmake -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "--- build the host with pkg-config and cc"
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --modversion zanvo)" = "$(sed -n 's/^Version: //p' "$pc")" ] ||
  fail "pkg-config does not read the installed zanvo.pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags zanvo) \
  "$consumer/consumer.c" -o "$work/consumer-pc" $(pkg-config --libs zanvo) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zanvo)"
"$work/consumer-pc"

echo "--- build the C examples against the installed header and library"
for example in chat demo; do
  # Each with the examples' shared option reader (examples/options.c).
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags zanvo) \
    -DZANVO_TOOL_VERSION="\"$(pkg-config --modversion zanvo)\"" \
    "examples/$example.c" examples/options.c -o "$work/zanvo-$example" $(pkg-config --libs zanvo) \
    -Wl,-rpath,"$(pkg-config --variable=libdir zanvo)"
  status=0
  "$work/zanvo-$example" --help >"$work/help" 2>&1 || status=$?
  [ "$status" = 0 ] && grep -q "^usage: zanvo-$example" "$work/help" ||
    fail "the installed zanvo-$example does not start (status $status)"
done
echo "--- packaging: ok"
