#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz and runs each
# for a few seconds from its seed corpus (ctest label "fuzz"), inside a private
# network namespace like every test. Argument: seconds per target (default 5).
# TABLETMAP_WERROR=ON in the environment makes compiler warnings errors: this is
# the build that compiles the fuzz targets' sources.
# Called by scripts/test.sh; docs/reliability.md gives the command of a long run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DTABLETMAP_FUZZ=ON -DBUILD_TESTING=OFF -DTABLETMAP_FUZZ_SECONDS="$seconds" \
      -DTABLETMAP_WERROR="${TABLETMAP_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" \
      --target tick_fuzzer codec_fuzzer mappage_fuzzer gpx_fuzzer nmea_fuzzer cacheheaders_fuzzer \
      mappackage_fuzzer
# One target per CPU: each takes a core for its whole run.
ctest --test-dir build-fuzz/fuzz --output-on-failure -L fuzz -j "$(nproc)"
