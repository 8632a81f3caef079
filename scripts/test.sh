#!/usr/bin/env bash
# Installs what is missing, builds tabletmap and its tests twice (a Release
# build, from which the Debian package is made too, and a Debug build of the
# tests that need no browser with AddressSanitizer + UndefinedBehaviorSanitizer),
# and runs every test; then the Windows half under wine, the Debian package's
# checks and a short run of each fuzz target. The lint (scripts/lint.sh) runs
# beside those steps, at a lower priority, so that it takes the CPU time the
# other steps leave, from the end of the Release build. Each test runs in its
# own network namespace (tests/netns-run.sh) on Qt's offscreen platform.
# Prints what each step took. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
timings=()
# step TITLE COMMAND...: runs one step and notes its seconds; returns its status.
step() {
  local title=$1 start=$SECONDS result=0
  shift
  echo "== $title"
  "$@" || result=$?
  local took=$((SECONDS - start))
  echo "-- $title: $took s"
  timings+=("$(printf '%6d s  %s%s' "$took" "$title" "$([ $result -eq 0 ] || echo ' (failed)')")")
  return "$result"
}

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

# What the Release build needs is installed first; the rest (linters, wine,
# mingw-w64, clang, lintian, ...) installs while that build runs.
source scripts/packages.sh
step "Packages for the Release build" \
  install_missing_packages --no-install-recommends --unsafe-io "${BUILD_PACKAGES[@]}"
packages_log=$(mktemp)
trap 'rm -f "$packages_log"' EXIT
{
  install_missing_packages --no-install-recommends --unsafe-io "${TEST_PACKAGES[@]}" && ensure_comma_locale
} >"$packages_log" 2>&1 &
packages_pid=$!

# The builds are CMakePresets.json's: release (build-release/, with the tests
# here; the package is made from it), asan (build-asan/), windows-cross
# (build-windows/) and build-fuzz/ (scripts/fuzz-smoke.sh). Each source is
# compiled once per build; the asan build makes only what its tests run.
# The test programs and benchmarks with Qt are compiled at -O1: they test the
# product's libraries, which stay at the Release build's -O3, and compile in
# two thirds of the time.
release_build() {
  cmake --preset release -DBUILD_TESTING=ON -DTABLETMAP_BENCH=ON -DTABLETMAP_WERROR=$werror \
    -DTABLETMAP_TEST_CODE_FLAGS=-O1 >/dev/null &&
    cmake --build --preset release -j "$jobs"
}
step "Release build with the tests" release_build

packages_wait() {
  local result=0
  wait "$packages_pid" || result=$?
  cat "$packages_log"
  return "$result"
}
step "Packages for the other steps (installed beside the build)" packages_wait

# The lint needs the Release build's compile database and generated headers,
# nothing more; it runs in the background until the end.
lint_log=build-release/lint.log
lint_start=$SECONDS
nice -n 10 scripts/lint.sh build-release >"$lint_log" 2>&1 &
lint_pid=$!

asan_build() {
  cmake --preset asan -DTABLETMAP_WERROR=$werror >/dev/null &&
    cmake --build --preset asan -j "$jobs"
}
step "Sanitizer build of the tests without a browser" asan_build

# Qt WebEngine's own allocations make the sanitizer run of browser tests
# unusable; the asan presets leave them out, and the lint.
step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer (without browser tests)" \
  ctest --preset asan -j "$jobs" || status=1

step "All tests but the lint (Release build)" ctest --preset release -j "$jobs" -LE lint ||
  status=1

# The Windows half: net/, core/ and their tests cross-built with mingw-w64 and
# run under wine, each inside its own private network namespace.
windows_build() {
  cmake --preset windows-cross -DTABLETMAP_WERROR=$werror >/dev/null &&
    cmake --build --preset windows-cross -j "$jobs"
}
step "Windows build" windows_build
step "Windows tests under wine" ctest --preset windows-cross || status=1

# The Debian package, from the Release build above: built, unpacked, checked,
# linted and started.
step "Debian package" scripts/package-check.sh || status=1

# Fuzz targets: clang and libFuzzer in build-fuzz, each a fixed number of
# inputs from a fixed seed and its checked-in seeds, the same on every machine.
step "Fuzz targets (build, and a smoke run of each)" \
  env TABLETMAP_WERROR=$werror scripts/fuzz-smoke.sh || status=1

lint_wait() {
  local result=0
  wait "$lint_pid" || result=$?
  cat "$lint_log"
  echo "(the lint ran for $((SECONDS - lint_start)) s from the end of the Release build)"
  return "$result"
}
step "Lint: clang-format, eslint, clang-tidy (what is left of it)" lint_wait || status=1

echo "== Time taken by each step"
printf '%s\n' "${timings[@]}"
echo "$(printf '%6d s' "$SECONDS")  in all"
exit $status
