#!/usr/bin/env bash
# Builds and runs hosts of every kind against the library, all in Release with zanvo's default
# options:
#   - installed shared: installs BUILD_DIR into a temporary prefix, checks the layout, the soname
#     and the exports, builds tests/packaging/consumer with find_package(zanvo CONFIG) and with
#     pkg-config and cc, and the C examples;
#   - installed static: builds and installs the library alone with BUILD_SHARED_LIBS=OFF, checks
#     libzanvo.a and its exports, and builds the same two hosts against it;
#   - add_subdirectory (tests/packaging/subdirectory) of the source tree;
#   - FetchContent (tests/packaging/fetchcontent) from a file:// git repository made of the
#     working tree as it is (committed or not).
#   - with WINDOWS_BUILD_DIR (a cross build of cmake/mingw-i686.cmake): installs it, checks the
#     stripped DLL, its debug file and zanvo.def, and runs under Wine a host cross-built with CMake
#     (zanvo_DIR), one built by clang as a MinGW compiler, and one built for the MSVC ABI against
#     an import library made from zanvo.def (clang, llvm-dlltool and lld-link, when installed).
# Every host runs; the vendored ones must compile zanvo with the host's own flags and build type
# and define none of zanvo's tests, benchmarks, examples or tools.
# Usage: scripts/check-package.sh BUILD_DIR [WINDOWS_BUILD_DIR]
#   BUILD_DIR is a configured shared build; Wine runs with the WINEPREFIX of the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD_DIR [WINDOWS_BUILD_DIR]}
windows_build=${2:-}
source_dir=$PWD
packaging=$PWD/tests/packaging
consumer=$packaging/consumer
jobs=${ZANVO_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# cmake_host NAME SOURCE_DIR CMAKE_ARGS...: configures and builds a host in $work/NAME, runs it.
cmake_host() {
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; fail "$name: the configure step failed"; }
  cmake --build "$work/$name" -j "$jobs" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; fail "$name: the build failed"; }
  "$work/$name/consumer" || fail "$name: the host failed"
}

# pc_host NAME PREFIX [PKG_CONFIG_ARGS...]: builds the C host with cc and pkg-config's flags, and
# runs it.
pc_host() {
  local name=$1 pc_dir
  pc_dir=$(dirname "$(find "$2" -name zanvo.pc -print -quit)")
  shift 2
  local pc=(env PKG_CONFIG_PATH="$pc_dir" pkg-config)
  [ "$("${pc[@]}" --modversion zanvo)" = "$(sed -n 's/^Version: //p' "$pc_dir/zanvo.pc")" ] ||
    fail "$name: pkg-config does not read the installed zanvo.pc"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $("${pc[@]}" "$@" --cflags zanvo) \
    "$consumer/consumer.c" -o "$work/$name" $("${pc[@]}" "$@" --libs zanvo) \
    -Wl,-rpath,"$("${pc[@]}" --variable=libdir zanvo)" || fail "$name: the host does not build"
  "$work/$name" || fail "$name: the host failed"
}

# check_layout PREFIX: the header and the package files; prints the library directory.
check_layout() {
  local prefix=$1 pc
  [ -f "$prefix/include/zanvo.h" ] || fail "no include/zanvo.h in $prefix"
  [ -n "$(find "$prefix" -name zanvoConfig.cmake -print -quit)" ] || fail "no zanvoConfig.cmake in $prefix"
  [ -n "$(find "$prefix" -name zanvoConfigVersion.cmake -print -quit)" ] ||
    fail "no zanvoConfigVersion.cmake in $prefix"
  pc=$(find "$prefix" -name zanvo.pc -print -quit)
  [ -n "$pc" ] || fail "no zanvo.pc in $prefix"
  dirname "$(dirname "$pc")"
}

# vendored NAME: zanvo's objects compile with the host's flag and Release's, without -Werror, the
# host's own object gets none of zanvo's flags, and none of zanvo's tests, benchmarks, examples or
# tools is a target of the host's build or a file in it.
vendored() {
  local name=$1 commands library host
  commands=$(ninja -C "$work/$name" -t commands consumer)
  library=$(grep -m1 'channels\.cpp' <<<"$commands") || fail "$name: zanvo's objects are not built"
  host=$(grep -m1 'consumer\.c' <<<"$commands") || fail "$name: the host's object is not built"
  grep -q -- '-fstack-protector-strong' <<<"$library" || fail "$name: zanvo misses the host's flag"
  grep -q -- '-O3 -DNDEBUG' <<<"$library" || fail "$name: zanvo is not built in Release"
  if grep -q -- '-Werror' <<<"$library"; then fail "$name: zanvo is built with -Werror"; fi
  if grep -qE -- '-Wshadow|-fno-rtti|-fsanitize' <<<"$host"; then
    fail "$name: zanvo's flags reach the host's own code"
  fi
  [ "$(cmake --build "$work/$name" --target help | sed 's/:.*//' |
    grep -cE '_test|gtest|bench|fuzz|zanvo-demo|zanvo-chat')" = 0 ] ||
    fail "$name: zanvo's tests, benchmarks, examples or tools are targets of the host's build"
  [ -z "$(find "$work/$name" -type f \( -name '*_test' -o -name 'libgtest*' -o -name '*_bench' \) \
    -print -quit)" ] || fail "$name: zanvo's tests or benchmarks were built"
}

expected=$(sed -n 's/^ *\(zanvo_[a-z_]*\) *$/\1/p' src/core/zanvo.def | sort)
[ "$(echo "$expected" | wc -l)" -eq 25 ] || fail "zanvo.def does not list 25 exports"

echo "--- installed shared library: install $build"
shared=$work/shared-prefix
cmake --install "$build" --prefix "$shared" >/dev/null
libdir=$(check_layout "$shared")
# The development link points at the soname link, which points at the versioned file. The soname
# carries major.minor while the major version is 0, as the package's version file does.
[ -L "$libdir/libzanvo.so" ] || fail "libzanvo.so is not a symbolic link"
soname=$(readelf -d "$libdir/libzanvo.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
version=$(sed -n 's/^Version: //p' "$libdir/pkgconfig/zanvo.pc")
case $version in
0.*) want=libzanvo.so.${version%.*} ;;
*) want=libzanvo.so.${version%%.*} ;;
esac
[ "$soname" = "$want" ] || fail "the soname is '$soname', not $want"
[ "$(readlink "$libdir/libzanvo.so")" = "$soname" ] || fail "libzanvo.so does not point at $soname"
[ -L "$libdir/$soname" ] || fail "$soname is not a symbolic link"
[ -f "$(readlink -f "$libdir/$soname")" ] || fail "$soname points at nothing"
# The library exports exactly the 25 functions of the module definition, and nothing else.
exported=$(nm -D --defined-only "$libdir/libzanvo.so" | awk '{print $NF}' | sort)
if [ "$exported" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  fail "the exported symbols differ from zanvo.def (< missing, > extra)"
fi
cmake_host shared-cmake "$consumer" -DCMAKE_PREFIX_PATH="$shared"
pc_host shared-pc "$shared"
echo "--- installed shared library: the C examples"
pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config)
for example in chat demo; do
  # Each with the examples' shared option reader (examples/options.c).
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $("${pc[@]}" --cflags zanvo) \
    -DZANVO_TOOL_VERSION="\"$("${pc[@]}" --modversion zanvo)\"" \
    "examples/$example.c" examples/options.c -o "$work/zanvo-$example" $("${pc[@]}" --libs zanvo) \
    -Wl,-rpath,"$libdir"
  status=0
  "$work/zanvo-$example" --help >"$work/help" 2>&1 || status=$?
  [ "$status" = 0 ] && grep -q "^usage: zanvo-$example" "$work/help" ||
    fail "the installed zanvo-$example does not start (status $status)"
done

echo "--- installed static library: build the library alone with BUILD_SHARED_LIBS=OFF"
static=$work/static-prefix
{ cmake -S . -B "$work/static-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DZANVO_BUILD_TESTS=OFF -DZANVO_BUILD_BENCH=OFF -DZANVO_BUILD_EXAMPLES=OFF \
    -DZANVO_BUILD_TOOLS=OFF && cmake --build "$work/static-build" -j "$jobs"; } \
  >"$work/static-build.log" 2>&1 || { cat "$work/static-build.log" >&2; fail "the static library does not build"; }
cmake --install "$work/static-build" --prefix "$static" >/dev/null
libdir=$(check_layout "$static")
[ -f "$libdir/libzanvo.a" ] || fail "no libzanvo.a in $libdir"
[ -z "$(find "$static" -name 'libzanvo.so*' -print -quit)" ] || fail "the static install holds a shared library"
cmake -DMODE=archive -DNM=nm -DLIBRARY="$libdir/libzanvo.a" -P tests/exports/check_exports.cmake >/dev/null ||
  fail "libzanvo.a does not define exactly the 25 functions"
cmake_host static-cmake "$consumer" -DCMAKE_PREFIX_PATH="$static"
# A C host links the static library with the C compiler alone: it needs nothing beyond the C library.
pc_host static-pc "$static" --static
for host in static-cmake/consumer static-pc; do
  if readelf -d "$work/$host" | grep -q 'libzanvo'; then fail "$host loads a shared zanvo"; fi
done

echo "--- add_subdirectory of the source tree"
cmake_host subdirectory "$packaging/subdirectory" -DZANVO_SOURCE_DIR="$source_dir"
vendored subdirectory

echo "--- FetchContent from a git repository of the working tree"
repo=$work/zanvo.git
mkdir "$repo"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files as they are now; deleted ones are left out.
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done | tar --null -T - -cf - | tar -xf - -C "$repo"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$repo"
fi
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=check-package -c user.email=check-package@localhost \
  commit -q -m "zanvo as it is checked"
cmake_host fetchcontent "$packaging/fetchcontent" -DZANVO_GIT_URL="file://$repo" \
  -DZANVO_GIT_TAG="$(git -C "$repo" rev-parse HEAD)"
vendored fetchcontent
kinds="installed shared and static by CMake and pkg-config, add_subdirectory, FetchContent"

if [ -n "$windows_build" ]; then
  echo "--- Windows DLL: install $windows_build"
  win=$work/windows-prefix
  cmake --install "$windows_build" --prefix "$win" >/dev/null
  for file in bin/zanvo.dll bin/zanvo.dll.debug lib/libzanvo.dll.a lib/zanvo.def include/zanvo.h \
              lib/cmake/zanvo/zanvoConfig.cmake; do
    [ -f "$win/$file" ] || fail "no $file in the Windows install"
  done
  cmp -s "$win/lib/zanvo.def" src/core/zanvo.def || fail "the installed zanvo.def is not the one the DLL is linked with"
  objdump=$(command -v i686-w64-mingw32-objdump) || fail "no i686-w64-mingw32-objdump"
  cmake -DMODE=dll -DOBJDUMP="$objdump" -DLIBRARY="$win/bin/zanvo.dll" \
    -P tests/exports/check_exports.cmake >/dev/null || fail "the installed DLL's exports or sections are wrong"
  wine_run=$PWD/cmake/wine-run.sh

  # A CMake cross build searches packages only under its target root: it is given zanvo_DIR.
  cmake -S "$consumer" -B "$work/windows-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -Dzanvo_DIR="$win/lib/cmake/zanvo" \
    >"$work/windows-cmake.log" 2>&1 && cmake --build "$work/windows-cmake" >>"$work/windows-cmake.log" 2>&1 ||
    { cat "$work/windows-cmake.log" >&2; fail "windows-cmake: the host does not build"; }
  cp "$win/bin/zanvo.dll" "$work/windows-cmake/"
  "$wine_run" "$work/windows-cmake/consumer.exe" || fail "windows-cmake: the host failed under Wine"
  kinds="$kinds, Windows DLL by CMake (zanvo_DIR)"

  if command -v clang-14 >/dev/null && command -v llvm-dlltool-14 >/dev/null && command -v lld-link-14 >/dev/null; then
    echo "--- Windows DLL: clang as a MinGW compiler, with the MinGW import library"
    gcc_libdir=$(dirname "$(i686-w64-mingw32-gcc-posix -print-libgcc-file-name)")
    mkdir "$work/windows-clang"
    clang-14 --target=i686-w64-mingw32 -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$win/include" \
      "$consumer/consumer.c" -o "$work/windows-clang/consumer.exe" -L"$win/lib" -lzanvo -L"$gcc_libdir" ||
      fail "windows-clang: the host does not build"
    cp "$win/bin/zanvo.dll" "$work/windows-clang/"
    "$wine_run" "$work/windows-clang/consumer.exe" || fail "windows-clang: the host failed under Wine"

    echo "--- Windows DLL: an MSVC-ABI host through an import library made from zanvo.def"
    msvc=$work/windows-msvc
    mkdir "$msvc"
    llvm-dlltool-14 -m i386 -d "$win/lib/zanvo.def" -l "$msvc/zanvo.lib"
    clang-14 --target=i686-pc-windows-msvc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$win/include" \
      -c "$packaging/msvc/host.c" -o "$msvc/host.obj"
    lld-link-14 "$msvc/host.obj" "$msvc/zanvo.lib" -entry:host_main -subsystem:console -nodefaultlib \
      -out:"$msvc/host.exe" >/dev/null
    cp "$win/bin/zanvo.dll" "$msvc/"
    "$wine_run" "$msvc/host.exe" || fail "windows-msvc: the host failed under Wine (status $?)"
    kinds="$kinds, Windows DLL by clang (MinGW) and by an MSVC-ABI import library"
  else
    echo "--- Windows DLL: no clang-14, llvm-dlltool-14 or lld-link-14; the clang hosts are not built"
  fi
fi
echo "--- packaging: ok ($kinds)"
