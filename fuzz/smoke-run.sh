#!/bin/sh
# One smoke run of a fuzz target, as the test command makes it: a fixed
# number of inputs from a fixed seed, starting from the checked-in seeds
# alone, so that a commit gives the same result on every machine and at
# every run. The inputs the run finds go to WORK/found, emptied first; a
# failing input goes to WORK/findings, and the command that replays it is
# printed.
#
# Usage: fuzz/smoke-run.sh BINARY RUNS SEED DICT SEEDS WORK [LIBFUZZER FLAG...]
set -eu
binary=$1 runs=$2 seed=$3 dict=$4 seeds=$5 work=$6
shift 6
wrapper=$(cd "$(dirname "$0")/../tests" && pwd)/netns-run.sh

# The same input must take the same way through the code at every run.
# Qt's hashes are seeded alike. The fuzzer's mutations from the values its
# code compared (-use_cmp) are left out: among those values are addresses,
# which differ from run to run (address space randomisation, and the
# allocator's state after the fuzzer's own timed reports), and so would
# every input made from them. The dictionary still brings the words that
# matter; scripts/fuzz-explore.sh keeps those mutations. Nor does the run
# read its own folder of finds again every second (-reload), which runs a
# few inputs more or fewer depending on the time.
export QT_HASH_SEED=0
rm -rf "$work"
mkdir -p "$work/found" "$work/findings"
status=0
"$wrapper" "$binary" -runs="$runs" -seed="$seed" -use_cmp=0 -reload=0 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$dict" -artifact_prefix="$work/findings/" "$@" \
  "$work/found" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "The run failed (exit $status). To replay what it found:"
  for input in "$work"/findings/*; do
    [ -e "$input" ] && echo "  QT_HASH_SEED=0 $wrapper $binary $input"
  done
fi
exit "$status"
