#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root and any is missing:
# the native tool chain, git (the FetchContent host of the packaging check), MinGW-w64 with
# Wine for the 32-bit and 64-bit Windows DLLs and their tests, and lld for their MSVC-ABI hosts.
# Optional packages serve single tests that skip without them; failing to install those is no error.
set -euo pipefail

packages=(cmake ninja-build g++ git googletest libgtest-dev libbenchmark-dev pkgconf
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 clang-14
          libclang-rt-14-dev lld-14 valgrind)
# The Wireshark dissector's capture test; the lossy and router network tests (nftables, and VDE
# for the lossy one's delay); the many-peers benchmark's side-by-side figures (ENet).
optional=(tshark nftables vde-switch vde-wirefilter libenet-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "install-deps: optional packages missing (${missing_optional[*]}); the tests that need them skip"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is a 32-bit package: its architecture must be known to dpkg before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt-get install -y -q "${missing[@]}"
fi
if [ ${#missing_optional[@]} -ne 0 ]; then
  echo "install-deps: installing the optional ${missing_optional[*]}"
  apt-get install -y -q "${missing_optional[@]}" ||
    echo "install-deps: could not install ${missing_optional[*]}; the tests that need them skip"
fi
