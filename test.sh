#!/usr/bin/env bash
# Builds everything and runs every test: the Release build (build/), an
# AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) and the
# fuzz targets over their seed corpora (build-fuzz/), after checking that the
# sources are formatted as .clang-format says. Exits non-zero on any failure.
#   FUZZ_SECONDS: how long each fuzz target runs after its corpus (default 10).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc)

./build.sh

# Independent tools the peer tests read and write archives with.
peer_packages=(
  zip unzip p7zip-full 7zip libarchive-tools python3 gnupg sharutils ncompress
  arj lhasa jlha-utils macutils wavpack dos2unix libxml2-utils snmptrapd pigz python3-cryptography openssl
  python3-pyftpdlib python3-aiosmtpd xorriso genisoimage faketime tmux slapd ldap-utils
  clang-format
)
missing=()
for p in "${peer_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test.sh: installing test peers ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=build-asan BUILD_TYPE=Debug \
  CMAKE_ARGS="-DVELBORC_SANITIZE=ON -DVELBORC_BENCH=OFF" ./build.sh

status=0
echo "== Formatting"
# Tables that read better in columns are fenced with clang-format off/on.
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -n 50 -P "$jobs" clang-format --dry-run --Werror; then
  echo "test.sh: these sources differ from clang-format's layout (clang-format -i FILE)"
  status=1
fi
echo "== Release tests"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== Sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow || status=1

echo "== Fuzz targets"
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELBORC_FUZZ=ON -DVELBORC_TESTS=OFF -DVELBORC_BENCH=OFF
fi
cmake --build build-fuzz
fuzz_seconds=${FUZZ_SECONDS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_fuzz() {
  # New inputs go to a scratch folder; the committed seed corpus is only read.
  local t=$1 root=$2 work=$3 secs=$4
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  if "$root/build-fuzz/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "$root/fuzz/corpus/$t" \
      >"$work/$t/log" 2>&1; then
    echo "fuzz $t: ok"
  else
    echo "fuzz $t: FAILED"; tail -n 60 "$work/$t/log"; return 1
  fi
}
export -f run_fuzz
targets=()
for src in fuzz/*.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -gt 0 ]; then
  printf '%s\n' "${targets[@]}" |
    xargs -P "$jobs" -I{} bash -c 'run_fuzz "$@"' _ {} "$root" "$work" "$fuzz_seconds" || status=1
fi

if [ $status -ne 0 ]; then
  echo "test.sh: FAILED"
else
  echo "test.sh: all tests passed"
fi
exit $status
