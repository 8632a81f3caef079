#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz and gives
# each its smoke run (ctest label "fuzz"): a fixed number of inputs from a
# fixed seed, from the checked-in seeds alone (fuzz/smoke-run.sh), so that
# one commit gives one result on every machine. A failing run prints the
# command that replays its input.
# TABLETMAP_WERROR=ON in the environment makes compiler warnings errors: this is
# the build that compiles the fuzz targets' sources.
# Called by scripts/test.sh; scripts/fuzz-explore.sh runs the targets with
# random seeds for longer. With --build-only it only builds.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DTABLETMAP_FUZZ=ON -DBUILD_TESTING=OFF \
      -DTABLETMAP_WERROR="${TABLETMAP_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" \
      --target tick_fuzzer codec_fuzzer mappage_fuzzer gpx_fuzzer nmea_fuzzer cacheheaders_fuzzer \
      mappackage_fuzzer
[ "${1:-}" = --build-only ] && exit 0
# One target per CPU: each takes a core for its whole run.
ctest --test-dir build-fuzz/fuzz --output-on-failure -L fuzz -j "$(nproc)"
