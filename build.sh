#!/usr/bin/env bash
# Installs what the build needs (when missing), configures and builds the
# library, the tests and the benchmarks into build/ (Release).
#   BUILD_DIR, BUILD_TYPE and CMAKE_ARGS override the defaults.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build needs (p7zip-full at run time: its 7z.so reads
# the 7z family). Test peers are installed by test.sh.
build_packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev libsqlite3-dev zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libwavpack-dev libsnmp-dev
  libarchive-dev libcurl4-openssl-dev libgcrypt20-dev libldap-dev
  p7zip-full
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  locales
)

missing=()
for p in "${build_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build.sh: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "build.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-Release}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR"
