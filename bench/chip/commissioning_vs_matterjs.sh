#!/usr/bin/env bash
# Commissioning time, discovery to complete, of k40-matter-device and of a matter.js device with
# the same setup data and the same kind of attestation material, by the same strict matter.js
# controller in a pair of network namespaces; N runs each (fresh storage every run), medians and
# their ratio. Needs root, node, openssl and matter.js installed in <matterjs dir>.
# Usage: commissioning_vs_matterjs.sh <k40-matter-device> <tests/chip/interop> <matterjs dir> [N]
set -euo pipefail
device=$(realpath "$1") interop=$(realpath "$2") work=$(realpath -m "$3") runs=${4:-5}
cp "$interop/commission_controller.mjs" "$interop/commission_device.mjs" "$work/"
chain=$work/bench-chain
rm -rf "$chain" && "$interop/make_test_chain.sh" "$chain" >/dev/null 2>&1

ns_dev=k40bdev$$ ns_ctl=k40bctl$$ if_dev=k40bd$$ if_ctl=k40bc$$
cleanup() {
    ip netns pids "$ns_dev" 2>/dev/null | xargs -r kill -TERM 2>/dev/null || true
    sleep 0.5
    ip netns del "$ns_dev" 2>/dev/null || true
    ip netns del "$ns_ctl" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns_dev" && ip netns add "$ns_ctl"
ip link add "$if_dev" type veth peer name "$if_ctl"
ip link set "$if_dev" netns "$ns_dev" && ip link set "$if_ctl" netns "$ns_ctl"
for ns in "$ns_dev" "$ns_ctl"; do ip -n "$ns" link set lo up; done
ip -n "$ns_dev" link set "$if_dev" up && ip -n "$ns_ctl" link set "$if_ctl" up
sleep 3

start() {  # kind storage
    if [ "$1" = k40 ]; then
        ip netns exec "$ns_dev" "$device" --interface "$if_dev" --storage "$2" \
            --discriminator 3860 --passcode 20202021 --vendor-id 0xFFF1 --product-id 0x8001 \
            --dac "$chain/dac.der" --pai "$chain/pai.der" --cd "$chain/cd.der" \
            --dac-key "$chain/dac_key.pem" </dev/zero >"$2.log" 2>&1 &
        sleep 1.5
    else
        (cd "$work" && ip netns exec "$ns_dev" node commission_device.mjs 3860 20202021 "$chain" \
            "$2" >"$2.log" 2>&1 &)
        for _ in $(seq 100); do grep -q '^ready' "$2.log" 2>/dev/null && break; sleep 0.1; done
    fi
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for kind in k40 matterjs; do
    for run in $(seq "$runs"); do
        storage=$work/bench-$kind-$run ctl=$work/bench-ctl-$kind-$run
        rm -rf "$storage" "$ctl" && mkdir -p "$storage"
        start "$kind" "$storage"
        result=$(cd "$work" && MATTERJS_STORAGE=$ctl ip netns exec "$ns_ctl" timeout 150 node \
            commission_controller.mjs commission 3860 20202021 strict "$chain/paa.der" \
            "$chain/signer.der" 2>/dev/null | sed -n 's/^RESULT //p' | tail -1) || true
        ms=$(node -e 'const r=JSON.parse(process.argv[1]||"{}"); console.log(r.ok ? r.commissionMs : "failed")' "$result")
        echo "$kind run $run: $ms ms"
        times[$kind]+="$ms "
        ip netns pids "$ns_dev" | xargs -r kill -TERM 2>/dev/null || true
        sleep 1
    done
done
ours=$(echo "${times[k40]}" | tr ' ' '\n' | grep -E '^[0-9]+$' | median)
theirs=$(echo "${times[matterjs]}" | tr ' ' '\n' | grep -E '^[0-9]+$' | median)
echo "median k40-matter-device: $ours ms; median matter.js device: $theirs ms"
node -e 'console.log("ratio (k40 / matter.js):", (Number(process.argv[1]) / Number(process.argv[2])).toFixed(2))' "$ours" "$theirs"
