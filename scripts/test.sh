#!/usr/bin/env bash
# Installs what is missing, builds tabletmap and its tests twice (plain, and
# with AddressSanitizer + UndefinedBehaviorSanitizer), and runs every test.
# Each test runs in its own network namespace (tests/netns-run.sh) on Qt's
# offscreen platform. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing_packages "${TEST_PACKAGES[@]}"
ensure_comma_locale

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABLETMAP_WERROR=$werror >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABLETMAP_WERROR=$werror \
      -DTABLETMAP_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

status=0
# Qt WebEngine's own allocations make the sanitizer run of browser tests unusable.
echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer (without browser tests)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'browser|lint' || status=1

echo "== All tests"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

# Fuzz targets: clang and libFuzzer in build-fuzz, a few seconds each from their seeds.
echo "== Fuzz targets (smoke run, 5 s each)"
scripts/fuzz-smoke.sh 5 || status=1
exit $status
