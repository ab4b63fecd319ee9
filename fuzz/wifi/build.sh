#!/usr/bin/env bash
# Builds the Wi-Fi control channel's libFuzzer target with clang (ASan + UBSan) into
# build/fuzz-wifi/. Run, for example:
#   fuzz/wifi/build.sh
#   build/fuzz-wifi/wifi_request_fuzz -max_total_time=600 fuzz/wifi/corpus/wifi_request
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/build/fuzz-wifi"
mkdir -p "$out"
flags=(-std=c++20 -Wall -Wextra -Werror -g -O1 -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$repo/applications/services" -I"$repo/platform/include")
clang++ "${flags[@]}" "$repo/fuzz/wifi/wifi_request_fuzz.cpp" \
    "$repo/applications/services/wifi/wifi_backend_codec.cpp" -o "$out/wifi_request_fuzz"
echo "built $out/wifi_request_fuzz"
