#!/usr/bin/env bash
# Installs what is missing, builds tabletmap and its tests twice (plain, and
# with AddressSanitizer + UndefinedBehaviorSanitizer), and runs every test;
# then the Windows half under wine, the Debian package's checks and a short
# run of each fuzz target. Each test runs in its own network namespace
# (tests/netns-run.sh) on Qt's offscreen platform. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing_packages "${TEST_PACKAGES[@]}"
ensure_comma_locale

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

# The builds are CMakePresets.json's: dev (build/), asan (build-asan/),
# windows-cross (build-windows/), release (build-release/, the package).
cmake --preset dev -DTABLETMAP_WERROR=$werror >/dev/null
cmake --build --preset dev -j "$jobs"

cmake --preset asan -DTABLETMAP_WERROR=$werror >/dev/null
cmake --build --preset asan -j "$jobs"

status=0
# Qt WebEngine's own allocations make the sanitizer run of browser tests
# unusable; the asan test preset leaves them out, and the lint.
echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer (without browser tests)"
ctest --preset asan -j "$jobs" || status=1

echo "== All tests"
ctest --preset dev -j "$jobs" || status=1

# The Windows half: net/, core/ and their tests cross-built with mingw-w64 and
# run under wine, each inside its own private network namespace.
echo "== Windows build under wine"
cmake --preset windows-cross -DTABLETMAP_WERROR=$werror >/dev/null
cmake --build --preset windows-cross -j "$jobs"
ctest --preset windows-cross || status=1

# The Debian package: built, unpacked, checked, linted and started.
echo "== Debian package"
scripts/package-check.sh || status=1

# Fuzz targets: clang and libFuzzer in build-fuzz, a few seconds each from their seeds.
echo "== Fuzz targets (smoke run, 5 s each)"
scripts/fuzz-smoke.sh 5 || status=1
exit $status
