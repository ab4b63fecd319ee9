#!/usr/bin/env bash
# End to end over a real peer: k40-sim in real time with the access point's LAN on a TAP
# interface inside a network namespace of its own, the Wi-Fi joined through k40-host, then Linux's
# IPv6 stack pings the device's link-local address 1000 times; every echo must come back.
# Needs root, /dev/net/tun and network namespaces; exits 77 (skipped) with the reason otherwise.
# Usage: ping6_e2e_test.sh K40_SIM K40_HOST
set -uo pipefail
sim_bin=$1
host_bin=$2
count=${PING_COUNT:-1000}

. "$(dirname "$0")/air_e2e.sh"
require_namespaces_and_taps

ns="k40p6-$$"
tap="k40air"
run_dir=$(mktemp -d /tmp/k40-ping6-XXXXXX)
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$run_dir"
}
trap cleanup EXIT
ip netns add "$ns" 2>/dev/null || skip "cannot create a network namespace"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns ip tuntap add dev "$tap" mode tap || skip "cannot create a TAP interface"

start_sim "$ns" "$tap"
connect_open_network

address=""
for _ in $(seq 100); do
    address=$(device_address)
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || fail "no link-local address in the device log"
echo "device: $address"

in_ns ping -6 -q -c "$count" -i 0.01 -W 1 "$address%$tap" >"$run_dir/ping.out" 2>&1
cat "$run_dir/ping.out"
grep -q "$count packets transmitted, $count received, 0% packet loss" "$run_dir/ping.out" ||
    fail "echo requests lost"
echo "PASSED: $count of $count echo requests answered"
