#!/usr/bin/env bash
# Real-time figures over real peers, in one run (root; namespaces of its own, removed at exit):
#   - median ping6 round trip from Linux to the device's link-local address over the TAP that
#     k40-sim uses as the access point's LAN, and, side by side, to a Linux peer across a veth
#     pair; both and their ratio;
#   - the firmware heap after the Wi-Fi connect with the IPv6 interface up (the shell's free).
# Usage: bench/network/ping_rtt.sh [BUILD_DIR] [COUNT]   (default build/default, 500)
set -euo pipefail
build=${1:-build/default}
count=${2:-500}
sim_bin=$build/targets/k40/simulator/k40-sim
host_bin=$build/host/k40-host
ns="k40rtt-$$"
peer_ns="k40rttp-$$"
run_dir=$(mktemp -d /tmp/k40-rtt-XXXXXX)
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    ip netns del "$ns" 2>/dev/null || true
    ip netns del "$peer_ns" 2>/dev/null || true
    rm -rf "$run_dir"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns add "$peer_ns"
ip -n "$ns" link set lo up
ip -n "$ns" tuntap add dev k40air mode tap
ip link add k40va netns "$ns" type veth peer name k40vb netns "$peer_ns"
ip -n "$ns" link set k40va up
ip -n "$peer_ns" link set k40vb up

ip netns exec "$ns" "$sim_bin" --link "unix:$run_dir/wire.sock" --log "$run_dir/device.log" \
    --air tap:k40air >/dev/null 2>&1 &
sim=$!
for _ in $(seq 200); do [ -S "$run_dir/wire.sock" ] && break; sleep 0.05; done
"$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 wifi connect K40-Open
device=""
for _ in $(seq 100); do
    device=$(grep -ao "IPv6 link-local addr: [0-9A-Fa-f:]*" "$run_dir/device.log" | tail -n 1 |
        awk '{print $4}')
    [ -n "$device" ] && break
    sleep 0.1
done
[ -n "$device" ] || { echo "no link-local address" >&2; exit 1; }
sleep 3  # the veth peer's own address leaves DAD
peer=$(ip -n "$peer_ns" -6 addr show dev k40vb scope link | awk '/inet6/ {print $2}' | cut -d/ -f1)

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
rtts() { grep -o 'time=[0-9.]*' | cut -d= -f2; }
# Interleaved in slices, so both see the same load of the machine.
: >"$run_dir/device.rtt"
: >"$run_dir/veth.rtt"
for _ in $(seq $((count / 50))); do
    ip netns exec "$ns" ping -6 -c 50 -i 0.01 -W 1 "$device%k40air" | rtts >>"$run_dir/device.rtt"
    ip netns exec "$ns" ping -6 -c 50 -i 0.01 -W 1 "$peer%k40va" | rtts >>"$run_dir/veth.rtt"
done
device_ms=$(median <"$run_dir/device.rtt")
veth_ms=$(median <"$run_dir/veth.rtt")
echo "ping6 median RTT, device over TAP: $device_ms ms ($(wc -l <"$run_dir/device.rtt") replies)"
echo "ping6 median RTT, Linux peer over veth: $veth_ms ms ($(wc -l <"$run_dir/veth.rtt") replies)"
awk -v d="$device_ms" -v v="$veth_ms" 'BEGIN {printf "ratio device/veth: %.2f\n", d / v}'

(sleep 1; printf 'free\r'; sleep 3) |
    timeout 10 "$host_bin" --link "unix:$run_dir/wire.sock" shell 2>/dev/null |
    tr -d '\r' | grep -E "^(Free|Minimum|Total) heap size"
