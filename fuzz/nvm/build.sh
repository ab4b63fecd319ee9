#!/usr/bin/env bash
# Builds the NVM3 store's page-scan libFuzzer target with clang (ASan + UBSan) into
# build/fuzz-nvm/. Run:
#   fuzz/nvm/build.sh
#   build/fuzz-nvm/store_scan_fuzz -max_total_time=600 -max_len=40960 fuzz/nvm/corpus/store_scan
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/build/fuzz-nvm"
mkdir -p "$out"
clang++ -std=c++20 -Wall -Wextra -Werror -g -O1 -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$repo/platform/src/nvm3" \
    "$repo/fuzz/nvm/store_scan_fuzz.cpp" "$repo/platform/src/nvm3/nvm3_log.cpp" \
    -o "$out/store_scan_fuzz"
echo "built $out/store_scan_fuzz"
