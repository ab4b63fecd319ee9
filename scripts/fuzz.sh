#!/usr/bin/env bash
# Long fuzzing run of one target: scripts/fuzz.sh <target> [seconds] [extra libFuzzer flags...]
# Builds the target with the "fuzz" preset, then fuzzes starting from the repository's seed corpus.
# New inputs and crash artifacts go to a scratch directory ($K40_FUZZ_SCRATCH, default
# /tmp/k40-fuzz/<target>), never into the repository; copy the interesting ones by hand.
set -euo pipefail

if (($# < 1)); then
    echo "usage: $0 <target> [seconds] [libFuzzer flags...]" >&2
    exit 2
fi
target=$1
seconds=${2:-600}
shift $(($# >= 2 ? 2 : 1))

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
corpus=$(find "$root/fuzz" -type d -path "*/corpus/$target" | head -n1)
if [[ -z $corpus ]]; then
    echo "no seed corpus fuzz/<module>/corpus/$target" >&2
    exit 2
fi
scratch=${K40_FUZZ_SCRATCH:-/tmp/k40-fuzz/$target}
mkdir -p "$scratch/corpus" "$scratch/artifacts"

[[ -f $build/CMakeCache.txt ]] || cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" --target "$target" -j2

exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
cd "$scratch"
exec "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$scratch/artifacts/" "$@" "$scratch/corpus" "$corpus"
