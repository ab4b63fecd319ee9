#!/usr/bin/env bash
# Builds the data path's libFuzzer targets with clang (ASan + UBSan) into build/fuzz-network/.
# Needs lwIP's sources (scripts/setup.sh). Run, for example:
#   fuzz/network/build.sh
#   build/fuzz-network/frame_switch_fuzz -max_total_time=600 fuzz/network/corpus/frame_switch
#   build/fuzz-network/wifi_data_rx_fuzz -max_total_time=600 fuzz/network/corpus/wifi_data_rx
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/build/fuzz-network"
lwip="$repo/third_party/lwip-src/src"
[ -d "$lwip" ] || { echo "lwIP sources missing: run scripts/setup.sh" >&2; exit 1; }
mkdir -p "$out"

flags=(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$repo/targets/k40/lwip/include" -I"$lwip/include" -I"$repo/applications/services"
       -I"$repo/lib" -I"$repo/platform/include" -I"$repo/targets/k40")
objects=()
for c in core/pbuf.c core/memp.c core/mem.c core/def.c; do
    o="$out/$(basename "$c" .c).o"
    clang "${flags[@]}" -w -c "$lwip/$c" -o "$o"
    objects+=("$o")
done
for cpp in applications/services/network/wifi_backend_net.cpp fuzz/network/fuzz_support.cpp; do
    o="$out/$(basename "$cpp" .cpp).o"
    clang++ -std=c++20 -Wall -Wextra -Werror "${flags[@]}" -c "$repo/$cpp" -o "$o"
    objects+=("$o")
done
for target in frame_switch_fuzz wifi_data_rx_fuzz; do
    clang++ -std=c++20 -Wall -Wextra -Werror "${flags[@]}" -fsanitize=fuzzer \
        "$repo/fuzz/network/$target.cpp" "${objects[@]}" -o "$out/$target"
done
echo "built $out/frame_switch_fuzz $out/wifi_data_rx_fuzz"
