#!/usr/bin/env bash
# Explores with the fuzz targets: each runs for SECONDS with a random seed,
# one target per CPU, inside a private network namespace like every test.
# Unlike the smoke runs of the test command, what a target finds is kept
# between runs (build-fuzz/explore/<target>/corpus), so each run goes on
# from the last. Each run's log, with the seed it drew, is in
# build-fuzz/explore/<target>.log; a failing input is kept in
# build-fuzz/explore/<target>/findings/, and the command that replays it is
# printed at the end.
#
# Usage: scripts/fuzz-explore.sh SECONDS [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz-explore.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tick codec mappage gpx nmea cacheheaders mappackage)

scripts/fuzz-smoke.sh --build-only
root=$PWD
explore=$root/build-fuzz/explore
wrapper=$root/tests/netns-run.sh

explore_one() {
  local target=$1 dir=$explore/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  # -seed=0 draws a seed; the log's "Seed:" line repeats the run.
  "$wrapper" "$root/build-fuzz/fuzz/${target}_fuzzer" -seed=0 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -print_coverage=1 -dict="$root/fuzz/$target.dict" \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "$root/fuzz/corpus/$target" \
    >"$explore/$target.log" 2>&1
}

status=0
running=0
pids=()
for target in "${targets[@]}"; do
  explore_one "$target" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

for target in "${targets[@]}"; do
  echo "$target: $(grep -m1 -o 'Seed: [0-9]*' "$explore/$target.log" || true)," \
       "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$explore/$target.log" || true)"
  for input in "$explore/$target/findings"/*; do
    [ -e "$input" ] && echo "  found: $wrapper $root/build-fuzz/fuzz/${target}_fuzzer $input"
  done
done
exit "$status"
