#!/usr/bin/env bash
# Builds and runs hosts of every kind against the library, all in Release with zanvo's default
# options:
#   - zanvo.pc as cmake/write_pc.cmake writes it for prefixes of every form: plain paths;
#   - installed shared: installs BUILD_DIR into a temporary prefix, checks the layout (lib/, the
#     documents in share/doc/zanvo), the soname and the exports, builds tests/packaging/consumer
#     with find_package(zanvo CONFIG) and with pkg-config and cc, a C++14 host of zanvo.hpp that
#     the package raises to C++17 (tests/packaging/cxx_consumer), and the C examples;
#   - installed static: builds the library alone with BUILD_SHARED_LIBS=OFF for the prefix /usr,
#     installs it into a DESTDIR (the library in lib/<multiarch> on Debian, zanvo.pc with plain
#     /usr paths) and into a temporary prefix, checks libzanvo.a and its exports, and builds the
#     same two hosts against it;
#   - add_subdirectory (tests/packaging/subdirectory) of the source tree, BUILD_SHARED_LIBS unset:
#     zanvo is static and the host's install step installs none of its files; and with
#     BUILD_SHARED_LIBS=ON, shared;
#   - FetchContent (tests/packaging/fetchcontent) by the README's recipe, from a file:// git
#     repository made of the working tree as it is (committed or not), with ZANVO_INSTALL=ON: the
#     host's install step installs zanvo's files too.
#   - the README's recipes word for word, in that copy of the tree with HOME in $work: the install
#     recipe (the library alone), the cc lines with pkg-config and the CMake host, and that the
#     complete host of docs/api.md compiles;
#   - each WINDOWS_BUILD_DIR (a cross build of cmake/mingw-i686.cmake or mingw-x86_64.cmake):
#     installs it, checks the stripped DLL, its debug file and zanvo.def, and runs under Wine a
#     host cross-built with CMake (zanvo_DIR), one built by clang as a MinGW compiler by the
#     README's command line, and one built for the MSVC ABI against an import library made from
#     zanvo.def by the README's llvm-dlltool line (clang, llvm-dlltool and lld-link, when
#     installed); then builds the static libzanvo.a of that width and runs a CMake host and a gcc
#     host linked with it.
# Every host runs; the vendored ones must compile zanvo with the host's own flags and build type
# and define none of zanvo's tests, benchmarks, examples or tools.
# Usage: scripts/check-package.sh BUILD_DIR [WINDOWS_BUILD_DIR...]
#   BUILD_DIR is a configured shared build; Wine runs in WINDOWS_BUILD_DIR/wineprefix, as the
#   build's own tests do (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD_DIR [WINDOWS_BUILD_DIR...]}
shift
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

# run_logged NAME COMMAND...: runs the command with its output in $work/NAME.log, shown on failure.
run_logged() {
  local name=$1
  shift
  "$@" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; return 1; }
}

# cmake_host NAME SOURCE_DIR CMAKE_ARGS...: configures and builds a host in $work/NAME, runs it.
cmake_host() {
  local name=$1 dir=$2
  shift 2
  run_logged "$name" cmake -S "$dir" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" ||
    fail "$name: the configure step failed"
  run_logged "$name" cmake --build "$work/$name" -j "$jobs" || fail "$name: the build failed"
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

# check_layout PREFIX: the header, the package files and the documents; prints the library
# directory.
check_layout() {
  local prefix=$1 pc
  for file in include/zanvo.h include/zanvo.hpp share/doc/zanvo/LICENSE share/doc/zanvo/README.md \
              share/doc/zanvo/CHANGELOG.md share/doc/zanvo/docs/api.md; do
    [ -f "$prefix/$file" ] || fail "no $file in $prefix"
  done
  [ -n "$(find "$prefix" -name zanvoConfig.cmake -print -quit)" ] || fail "no zanvoConfig.cmake in $prefix"
  [ -n "$(find "$prefix" -name zanvoConfigVersion.cmake -print -quit)" ] ||
    fail "no zanvoConfigVersion.cmake in $prefix"
  pc=$(find "$prefix" -name zanvo.pc -print -quit)
  [ -n "$pc" ] || fail "no zanvo.pc in $prefix"
  dirname "$(dirname "$pc")"
}

# vendored NAME: zanvo's objects compile with the host's flag and Release's, without -Werror, the
# host's own object gets none of zanvo's flags, none of zanvo's tests, benchmarks, examples or
# tools is a target of the host's build or a file in it, and the host's program links zanvo
# statically (BUILD_SHARED_LIBS is unset).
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
  [ -n "$(find "$work/$name" -name libzanvo.a -print -quit)" ] &&
    [ -z "$(find "$work/$name" -name 'libzanvo.so*' -print -quit)" ] ||
    fail "$name: zanvo is not a static library"
  if readelf -d "$work/$name/consumer" | grep -q 'libzanvo'; then fail "$name: the host loads a shared zanvo"; fi
}

# installed_files PREFIX: the files under PREFIX, one per line, relative to it.
installed_files() {
  (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort)
}

# readme_lines FIRST LAST: the README's lines from the one that begins with FIRST to the one that
# begins with LAST (fixed texts), as a reader copies them: without the indentation of their block.
readme_lines() {
  awk -v first="$1" -v last="$2" '
    { line = $0; sub(/^ +/, "", line) }
    !on && index(line, first) == 1 { on = 1 }
    on { print line }
    on && index(line, last) == 1 { exit }' "$source_dir/README.md"
}

# readme_recipe NAME FIRST LAST: those lines into $work/NAME.sh; fails when the README has none.
readme_recipe() {
  readme_lines "$2" "$3" >"$work/$1.sh"
  [ -s "$work/$1.sh" ] && grep -qF -- "$3" "$work/$1.sh" ||
    fail "the README holds no recipe from '$2' to '$3'"
}

multiarch=
if [ -e /etc/debian_version ]; then
  multiarch=$(cc -print-multiarch)
fi

expected=$(sed -n 's/^ *\(zanvo_[a-z_]*\) *$/\1/p' src/core/zanvo.def | sort)
[ "$(echo "$expected" | wc -l)" -eq 25 ] || fail "zanvo.def does not list 25 exports"

echo "--- zanvo.pc for install prefixes of every form"
# PREFIX|LIBDIR|the library directory pkg-config must print: relative and absolute directories,
# inside the prefix and outside it, the prefix / and prefixes to be normalised.
for case in "/usr|lib/x86_64-linux-gnu|/usr/lib/x86_64-linux-gnu" "/|lib|/lib" "/opt/z/|lib|/opt/z/lib" \
            "/opt/z|/opt/z/lib64|/opt/z/lib64" "/opt/z|/usr/lib|/usr/lib" "/opt/z/../y|lib|/opt/y/lib"; do
  IFS='|' read -r prefix dir want <<<"$case"
  cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DZANVO_PC_FILE="$work/zanvo.pc" -DZANVO_PC_LIBDIR="$dir" \
    -DZANVO_PC_INCLUDEDIR=include -DPROJECT_VERSION=0 -P cmake/write_pc.cmake
  got=$(PKG_CONFIG_PATH=$work pkg-config --keep-system-libs --libs-only-L zanvo)
  [ "$(echo $got)" = "-L$want" ] || fail "zanvo.pc for the prefix $prefix and $dir gives '$got', not -L$want"
done
rm "$work/zanvo.pc"

echo "--- installed shared library: install $build"
shared=$work/shared-prefix
cmake --install "$build" --prefix "$shared" >/dev/null
libdir=$(check_layout "$shared")
# GNUInstallDirs chose the library directory when $build was configured, for its default prefix.
[ "$libdir" = "$shared/lib" ] || fail "the library is in ${libdir#"$shared"/}, not in lib"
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
cmake_host shared-cxx "$packaging/cxx_consumer" -DCMAKE_PREFIX_PATH="$shared"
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

echo "--- installed static library: build the library alone with BUILD_SHARED_LIBS=OFF for /usr"
library_only=(-DZANVO_BUILD_TESTS=OFF -DZANVO_BUILD_BENCH=OFF -DZANVO_BUILD_EXAMPLES=OFF
              -DZANVO_BUILD_TOOLS=OFF)
run_logged static-build cmake -S . -B "$work/static-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX=/usr "${library_only[@]}" &&
  run_logged static-build cmake --build "$work/static-build" -j "$jobs" ||
  fail "the static library does not build"
# A package's staging install: zanvo.pc names /usr and plain paths below it, which pkg-config
# knows as the system's (and leaves out unless asked to keep them).
DESTDIR=$work/root cmake --install "$work/static-build" >/dev/null
usr_libdir=$(check_layout "$work/root/usr")
usr_libdir=/usr/${usr_libdir#"$work/root/usr/"}
if [ -n "$multiarch" ]; then
  [ "$usr_libdir" = "/usr/lib/$multiarch" ] || fail "under /usr the library is in $usr_libdir, not lib/$multiarch"
fi
pc=(env PKG_CONFIG_LIBDIR="$work/root$usr_libdir/pkgconfig" pkg-config)
flags=$("${pc[@]}" --keep-system-cflags --keep-system-libs --cflags --libs zanvo)
[ "$(echo $flags)" = "-I/usr/include -L$usr_libdir -lzanvo" ] || fail "zanvo.pc under /usr gives '$flags'"
[ "$("${pc[@]}" --variable=prefix zanvo)" = /usr ] || fail "zanvo.pc under /usr names another prefix"
static=$work/static-prefix
cmake --install "$work/static-build" --prefix "$static" >/dev/null
libdir=$(check_layout "$static")
[ -f "$libdir/libzanvo.a" ] || fail "no libzanvo.a in $libdir"
[ -z "$(find "$static" -name 'libzanvo.so*' -print -quit)" ] || fail "the static install holds a shared library"
cmake -DMODE=archive -DNM=nm -DLIBRARY="$libdir/libzanvo.a" -P tests/core/exports/check_exports.cmake >/dev/null ||
  fail "libzanvo.a does not define exactly the 25 functions"
cmake_host static-cmake "$consumer" -DCMAKE_PREFIX_PATH="$static"
# A C host links the static library with the C compiler alone: it needs nothing beyond the C library.
pc_host static-pc "$static" --static
for host in static-cmake/consumer static-pc; do
  if readelf -d "$work/$host" | grep -q 'libzanvo'; then fail "$host loads a shared zanvo"; fi
done

echo "--- add_subdirectory of the source tree: static, and none of zanvo's files installed"
cmake_host subdirectory "$packaging/subdirectory" -DZANVO_SOURCE_DIR="$source_dir"
vendored subdirectory
cmake --install "$work/subdirectory" --prefix "$work/subdirectory-prefix" >/dev/null
[ "$(installed_files "$work/subdirectory-prefix")" = bin/consumer ] ||
  fail "the host's install step installs zanvo's files: $(installed_files "$work/subdirectory-prefix" | tr '\n' ' ')"

echo "--- add_subdirectory with BUILD_SHARED_LIBS=ON: shared, found by the build tree's run path"
cmake_host subdirectory-shared "$packaging/subdirectory" -DZANVO_SOURCE_DIR="$source_dir" -DBUILD_SHARED_LIBS=ON
readelf -d "$work/subdirectory-shared/consumer" | grep -q 'NEEDED.*libzanvo\.so' ||
  fail "subdirectory-shared: the host does not load the shared zanvo that BUILD_SHARED_LIBS=ON asks for"

echo "--- FetchContent by the README's recipe, from a git repository of the working tree"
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
# The recipe runs from its `include(FetchContent)` to its `FetchContent_MakeAvailable(zanvo)`,
# and its program links the target as the README's next block says; only the URL and the commit
# are filled in.
{
  sed -n '/^include(FetchContent)$/,/^FetchContent_MakeAvailable(zanvo)$/p' README.md
  grep '^target_link_libraries(game PRIVATE zanvo::zanvo)' README.md
} | sed -e "s|https://example.org/zanvo.git|file://$repo|" \
        -e "s|ZANVO_COMMIT|$(git -C "$repo" rev-parse HEAD)|" >"$work/recipe.cmake"
grep -q "file://$repo" "$work/recipe.cmake" && grep -q '^FetchContent_MakeAvailable' "$work/recipe.cmake" &&
  grep -q '^target_link_libraries' "$work/recipe.cmake" ||
  fail "the README holds no FetchContent recipe with https://example.org/zanvo.git, ZANVO_COMMIT and the target game"
cmake_host fetchcontent "$packaging/fetchcontent" -DZANVO_RECIPE="$work/recipe.cmake" -DZANVO_INSTALL=ON
vendored fetchcontent
# With ZANVO_INSTALL on, the host's install step installs zanvo as zanvo's own does.
cmake --install "$work/fetchcontent" --prefix "$work/fetchcontent-prefix" >/dev/null
libdir=$(check_layout "$work/fetchcontent-prefix")
[ -f "$libdir/libzanvo.a" ] && [ -f "$work/fetchcontent-prefix/bin/consumer" ] ||
  fail "the host with ZANVO_INSTALL=ON installs no libzanvo.a or no program of its own"
kinds="installed shared and static by CMake and pkg-config, add_subdirectory, FetchContent"

echo "--- the README's recipes, word for word: install the library alone, then its hosts"
# The copy of the tree stands for a fresh clone, and HOME (in this subshell) for the reader's;
# cmake --build takes the parallelism from CMAKE_BUILD_PARALLEL_LEVEL.
(
export HOME=$work/home CMAKE_BUILD_PARALLEL_LEVEL=$jobs
mkdir "$HOME"
readme_recipe readme-install 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release' \
  'cmake --install build --prefix "$HOME/zanvo"'
(cd "$repo" && run_logged readme-install bash -euo pipefail "$work/readme-install.sh") ||
  fail "the README's install recipe failed"
check_layout "$HOME/zanvo" >/dev/null
[ -L "$HOME/zanvo/lib/libzanvo.so" ] || fail "the README's install recipe installs no lib/libzanvo.so"
[ -z "$(find "$repo/build" "$HOME/zanvo" -type f \( -name 'zanvo-*' -o -name '*_test' -o -name '*_bench' \) \
  -print -quit)" ] || fail "the README's install recipe builds more than the library"
# The C hosts: the shared and the static line of the install section, and the line under the
# README's example, each on a host that runs without a network (the example's own run is
# product.readme_example).
hosts=$work/readme-hosts
mkdir "$hosts"
cp "$consumer/consumer.c" "$hosts/host.c"
readme_recipe readme-pc-shared 'export PKG_CONFIG_PATH="$HOME/zanvo/lib/pkgconfig"' \
  'cc host.c -o host $(pkg-config --cflags --libs zanvo) -Wl,-rpath,"$HOME/zanvo/lib"'
readme_recipe readme-pc-static 'cc host.c -o host $(pkg-config --static' 'cc host.c -o host $(pkg-config --static'
readme_recipe readme-pc-example 'cc host.c -o host $(pkg-config --cflags --libs zanvo) -Wl,-rpath,"$(pkg-config' \
  'cc host.c -o host $(pkg-config --cflags --libs zanvo) -Wl,-rpath,"$(pkg-config'
for recipe in readme-pc-shared readme-pc-static readme-pc-example; do
  (cd "$hosts" && export PKG_CONFIG_PATH="$HOME/zanvo/lib/pkgconfig" &&
    run_logged "$recipe" bash -euo pipefail "$work/$recipe.sh") || fail "$recipe: the host does not build"
  [ "$recipe" = readme-pc-static ] || env -u LD_LIBRARY_PATH "$hosts/host" || fail "$recipe: the host failed"
done
# The CMake host: the README's lines in a project of one program, configured by its command line;
# its installed copy finds the library by INSTALL_RPATH.
cmake_hosts=$work/readme-cmake-hosts
mkdir -p "$cmake_hosts/host"
cp "$consumer/consumer.c" "$cmake_hosts/host/host.c"
{
  printf 'cmake_minimum_required(VERSION 3.22)\nproject(host LANGUAGES C)\nadd_executable(host host.c)\n'
  sed -n '/^find_package(zanvo 0.1 CONFIG REQUIRED)$/,/^set_target_properties(host /p' "$source_dir/README.md"
  echo 'install(TARGETS host)'
} >"$cmake_hosts/host/CMakeLists.txt"
grep -q '^set_target_properties(host ' "$cmake_hosts/host/CMakeLists.txt" ||
  fail "the README holds no CMake host from find_package(zanvo 0.1 CONFIG REQUIRED) to its INSTALL_RPATH"
readme_recipe readme-cmake 'cmake -S host -B host/build' 'cmake -S host -B host/build'
(cd "$cmake_hosts" && run_logged readme-cmake bash -euo pipefail "$work/readme-cmake.sh" &&
  run_logged readme-cmake cmake --build host/build &&
  run_logged readme-cmake cmake --install host/build --prefix "$HOME/zanvo") ||
  fail "readme-cmake: the CMake host does not build"
env -u LD_LIBRARY_PATH "$HOME/zanvo/bin/host" || fail "readme-cmake: the installed host failed"
# The complete host of docs/api.md (a server that runs until stopped) compiles against the install.
sed -n '/^## A complete host$/,/^## /p' "$source_dir/docs/api.md" | sed -n '/^```c$/,/^```$/p' |
  sed '1d;$d' >"$hosts/server.c"
[ -s "$hosts/server.c" ] || fail "docs/api.md holds no complete host"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$HOME/zanvo/include" -c "$hosts/server.c" \
  -o "$hosts/server.o" || fail "the complete host of docs/api.md does not compile"
)
kinds="$kinds, the README's install, pkg-config and CMake recipes"

# cmake_cross_host NAME PREFIX TOOLCHAIN: builds the consumer in $work/NAME with the tool chain
# against the zanvo installed in PREFIX. A CMake cross build searches packages only under its
# target root: it is given zanvo_DIR.
cmake_cross_host() {
  local name=$1 prefix=$2 toolchain=$3
  run_logged "$name" cmake -S "$consumer" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dzanvo_DIR="$prefix/lib/cmake/zanvo" &&
    run_logged "$name" cmake --build "$work/$name" || fail "$name: the host does not build"
}

# windows_hosts BUILD_DIR: the installed DLL of a Windows cross build, and the static library of
# the same width, with hosts of every kind that tool chain serves, run under Wine.
windows_hosts() {
  local dir=$1 toolchain target arch wine_arch dlltool_machine prefix_symbol win
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  case $(basename "$toolchain") in
  mingw-i686.cmake) arch=i686 wine_arch=win32 dlltool_machine=i386 prefix_symbol=_ ;;
  mingw-x86_64.cmake) arch=x86_64 wine_arch=win64 dlltool_machine=i386:x86-64 prefix_symbol= ;;
  *) fail "$dir is no cross build of cmake/mingw-i686.cmake or mingw-x86_64.cmake" ;;
  esac
  target=$arch-w64-mingw32
  WINEPREFIX=$(cd "$dir" && pwd)/wineprefix WINEARCH=$wine_arch
  export WINEPREFIX WINEARCH
  local wine_run=$source_dir/cmake/wine-run.sh
  echo "--- Windows DLL ($arch): install $dir"
  win=$work/windows-$arch
  cmake --install "$dir" --prefix "$win" >/dev/null
  for file in bin/zanvo.dll bin/zanvo.dll.debug lib/libzanvo.dll.a lib/zanvo.def include/zanvo.h \
              lib/cmake/zanvo/zanvoConfig.cmake lib/pkgconfig/zanvo.pc share/doc/zanvo/LICENSE; do
    [ -f "$win/$file" ] || fail "no $file in the $arch Windows install"
  done
  cmp -s "$win/lib/zanvo.def" src/core/zanvo.def || fail "the installed zanvo.def is not the one the DLL is linked with"
  run_logged "windows-$arch-exports" cmake -DMODE=dll -DOBJDUMP="$target-objdump" -DLIBRARY="$win/bin/zanvo.dll" \
    -P tests/core/exports/check_exports.cmake || fail "the installed $arch DLL's exports or sections are wrong"

  cmake_cross_host "windows-$arch-cmake" "$win" "$toolchain"
  cp "$win/bin/zanvo.dll" "$work/windows-$arch-cmake/"
  "$wine_run" "$work/windows-$arch-cmake/consumer.exe" || fail "windows-$arch-cmake: the host failed under Wine"
  kinds="$kinds, $arch DLL by CMake (zanvo_DIR)"

  if command -v clang >/dev/null && command -v clang-14 >/dev/null && command -v llvm-dlltool >/dev/null &&
    command -v lld-link-14 >/dev/null; then
    echo "--- Windows DLL ($arch): clang as a MinGW compiler, by the README's command line"
    local clang_host=$work/windows-$arch-clang
    mkdir "$clang_host"
    cp "$consumer/consumer.c" "$clang_host/host.c"
    # The install prefix P of the README is this width's.
    readme_recipe "windows-$arch-clang" "clang --target=$target host.c" "clang --target=$target host.c"
    sed -i "s|P/|$win/|g" "$work/windows-$arch-clang.sh"
    (cd "$clang_host" && run_logged "windows-$arch-clang" bash -euo pipefail "$work/windows-$arch-clang.sh") ||
      fail "windows-$arch-clang: the README's command line does not build the host"
    cp "$win/bin/zanvo.dll" "$clang_host/"
    "$wine_run" "$clang_host/host.exe" || fail "windows-$arch-clang: the host failed under Wine"

    echo "--- Windows DLL ($arch): an MSVC-ABI host through the README's llvm-dlltool import library"
    local msvc=$work/windows-$arch-msvc
    mkdir "$msvc"
    cp "$win/lib/zanvo.def" "$msvc/"
    # The README's line is the 32-bit one; its comment names the 64-bit machine.
    readme_recipe "windows-$arch-dlltool" 'llvm-dlltool -m i386 -d zanvo.def' 'llvm-dlltool -m i386 -d zanvo.def'
    sed -i "s|-m i386 |-m $dlltool_machine |" "$work/windows-$arch-dlltool.sh"
    (cd "$msvc" && run_logged "windows-$arch-dlltool" bash -euo pipefail "$work/windows-$arch-dlltool.sh") ||
      fail "windows-$arch-msvc: the README's llvm-dlltool line fails"
    clang-14 --target="$arch-pc-windows-msvc" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$win/include" \
      -c "$packaging/msvc/host.c" -o "$msvc/host.obj"
    lld-link-14 "$msvc/host.obj" "$msvc/zanvo.lib" -entry:host_main -subsystem:console -nodefaultlib \
      -out:"$msvc/host.exe" >/dev/null
    cp "$win/bin/zanvo.dll" "$msvc/"
    "$wine_run" "$msvc/host.exe" || fail "windows-$arch-msvc: the host failed under Wine (status $?)"
    kinds="$kinds, $arch DLL by clang (MinGW) and by an MSVC-ABI import library"
  else
    echo "--- Windows DLL ($arch): no clang, clang-14, llvm-dlltool or lld-link-14; the clang hosts are not built"
  fi

  echo "--- Windows static library ($arch): build the library alone with BUILD_SHARED_LIBS=OFF"
  local static_win=$work/windows-$arch-static
  run_logged "windows-$arch-static-build" cmake -S . -B "$work/windows-$arch-static-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_SHARED_LIBS=OFF \
    "${library_only[@]}" &&
    run_logged "windows-$arch-static-build" cmake --build "$work/windows-$arch-static-build" -j "$jobs" ||
    fail "the $arch static library does not build"
  cmake --install "$work/windows-$arch-static-build" --prefix "$static_win" >/dev/null
  [ -f "$static_win/lib/libzanvo.a" ] || fail "no lib/libzanvo.a in the $arch static install"
  [ -z "$(find "$static_win" -name '*.dll*' -o -name zanvo.def | head -1)" ] ||
    fail "the $arch static install holds a DLL, an import library or zanvo.def"
  run_logged "windows-$arch-static-exports" cmake -DMODE=archive -DNM="$target-nm" -DSYMBOL_PREFIX="$prefix_symbol" \
    -DLIBRARY="$static_win/lib/libzanvo.a" -P tests/core/exports/check_exports.cmake ||
    fail "the $arch libzanvo.a does not define exactly the 25 functions"
  cmake_cross_host "windows-$arch-static-cmake" "$static_win" "$toolchain"
  # A C host linked by the C compiler, with pkg-config's flags for a static link, and -static for
  # MinGW's own libraries (the threads library the library's locks use).
  local pc=(env PKG_CONFIG_LIBDIR="$static_win/lib/pkgconfig" pkg-config --static)
  mkdir "$work/windows-$arch-static-pc"
  # shellcheck disable=SC2046
  "$target-gcc-posix" -std=c99 -Wall -Wextra -Wpedantic -Werror $("${pc[@]}" --cflags zanvo) \
    "$consumer/consumer.c" -o "$work/windows-$arch-static-pc/consumer.exe" -static $("${pc[@]}" --libs zanvo) ||
    fail "windows-$arch-static-pc: the host does not build"
  for host in "windows-$arch-static-cmake" "windows-$arch-static-pc"; do
    if "$target-objdump" -p "$work/$host/consumer.exe" | grep -i 'DLL Name:' | grep -viE 'kernel32|msvcrt|ws2_32'; then
      fail "$host imports a DLL beside the system's"
    fi
    "$wine_run" "$work/$host/consumer.exe" || fail "$host: the host failed under Wine"
  done
  kinds="$kinds, $arch static library by CMake and gcc"
  unset WINEPREFIX WINEARCH
}

for windows_build in "$@"; do
  windows_hosts "$windows_build"
done
echo "--- packaging: ok ($kinds)"
