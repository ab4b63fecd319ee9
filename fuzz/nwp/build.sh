#!/usr/bin/env bash
# Builds the NWP model's libFuzzer target with clang (ASan + UBSan) into build/fuzz-nwp/. Run:
#   fuzz/nwp/build.sh
#   build/fuzz-nwp/world_file_fuzz -max_total_time=600 fuzz/nwp/corpus/world_file
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/build/fuzz-nwp"
mkdir -p "$out"
clang++ -std=c++20 -Wall -Wextra -Werror -g -O1 -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$repo/sim/nwp/include" \
    "$repo/fuzz/nwp/world_file_fuzz.cpp" "$repo/sim/nwp/src/wifi_world.cpp" \
    -o "$out/world_file_fuzz"
echo "built $out/world_file_fuzz"
