#!/usr/bin/env bash
# End to end over real peers on both sides of the device: k40-sim in real time with the access
# point's LAN on a TAP interface in an "air" namespace, and k40-host wifi bridge attaching
# channel 2 to a TAP interface in a "host" namespace, so two Linux IPv4 stacks talk to each other
# only through the device's frame switch. After the Wi-Fi is joined, the host side pings the air
# side (ARP included) with small echoes and with echoes larger than one link frame (the host's
# requests go out as IPv4 fragments, the air side's replies come back split over two link frames
# and joined again by the bridge); every echo must come back, and the device's own IPv6 address
# still answers the air side afterwards.
# The device takes one host at a time on its link: `wifi connect` runs and exits first, then the
# bridge connects; the device stays associated in between.
# Needs root, /dev/net/tun and network namespaces; exits 77 (skipped) with the reason otherwise.
# Usage: ipv4_bridge_e2e_test.sh K40_SIM K40_HOST
set -uo pipefail
sim_bin=$1
host_bin=$2
count=${PING_COUNT:-100}

. "$(dirname "$0")/air_e2e.sh"
require_namespaces_and_taps

air_ns="k40b4a-$$"
host_ns="k40b4h-$$"
air_tap="k40air"
host_tap="k40host"
air_ip=192.168.77.1
host_ip=192.168.77.2
run_dir=$(mktemp -d /tmp/k40-bridge-XXXXXX)
sim=""
bridge=""
stop() {
    [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null
}
cleanup() {
    stop "$bridge"
    stop "$sim"
    ip netns del "$host_ns" 2>/dev/null
    ip netns del "$air_ns" 2>/dev/null
    rm -rf "$run_dir"
}
trap cleanup EXIT
ip netns add "$air_ns" 2>/dev/null || skip "cannot create a network namespace"
ip netns add "$host_ns" 2>/dev/null || skip "cannot create a network namespace"
in_air() { ip netns exec "$air_ns" "$@"; }
in_host() { ip netns exec "$host_ns" "$@"; }
in_air ip link set lo up
in_host ip link set lo up
in_air ip tuntap add dev "$air_tap" mode tap || skip "cannot create a TAP interface"
in_host ip tuntap add dev "$host_tap" mode tap || skip "cannot create a TAP interface"
in_air ip addr add "$air_ip/24" dev "$air_tap"
in_host ip addr add "$host_ip/24" dev "$host_tap"

fail_files=("$run_dir/bridge.out")
start_sim "$air_ns" "$air_tap"
connect_open_network

ip netns exec "$host_ns" "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 \
    wifi bridge "$host_tap" >"$run_dir/bridge.out" 2>&1 &
bridge=$!
for _ in $(seq 200); do
    grep -q "<-> channel 2" "$run_dir/bridge.out" && break
    kill -0 "$bridge" 2>/dev/null || fail "the bridge stopped"
    sleep 0.05
done
grep -q "<-> channel 2" "$run_dir/bridge.out" || fail "the bridge did not start"
station_mac=$(awk '/station MAC/ {print $4}' "$run_dir/bridge.out")
echo "station MAC: $station_mac"
in_host ip link show "$host_tap" | grep -q "link/ether $station_mac" ||
    fail "the host-side TAP does not carry the station MAC"

# 1400-byte echoes: the bridge's MTU makes the host's requests two IPv4 fragments, each within one
# link frame; the air side's 1442-byte reply frames reach the host as two link frames.
ping_air_side() {
    local size=$1 out="$run_dir/ping-$1.out"
    in_host ping -q -c "$count" -i 0.02 -W 1 -s "$size" "$air_ip" >"$out" 2>&1
    cat "$out"
    grep -q "$count packets transmitted, $count received, 0% packet loss" "$out" ||
        fail "echo requests of $size bytes lost"
}
ping_air_side 56
ping_air_side 1400

# Address resolution crossed the switch both ways: each side learnt the other's MAC address.
air_mac=$(in_air cat "/sys/class/net/$air_tap/address")
in_host ip neigh show "$air_ip" dev "$host_tap" | grep -q "lladdr $air_mac" ||
    fail "the host side has not resolved $air_ip to $air_mac"
in_air ip neigh show "$host_ip" dev "$air_tap" | grep -q "lladdr $station_mac" ||
    fail "the air side has not resolved $host_ip to the station MAC $station_mac"

# The host's stack shares the station MAC but not its IPv6: the bridge turned IPv6 off on its
# TAP, the device keeps its link-local address and the air side still reaches it.
[ -z "$(in_host ip -6 addr show dev "$host_tap")" ] || fail "the host-side TAP runs IPv6"
address=$(device_address)
[ -n "$address" ] || fail "no link-local address in the device log"
in_air ping -6 -q -c 10 -i 0.02 -W 1 "$address%$air_tap" >"$run_dir/ping6.out" 2>&1
grep -q "10 packets transmitted, 10 received, 0% packet loss" "$run_dir/ping6.out" ||
    fail "the device's link-local address $address stopped answering: $(cat "$run_dir/ping6.out")"

kill -0 "$bridge" 2>/dev/null || fail "the bridge stopped"
stop "$bridge"
bridge=""
grep -q "frames dropped" "$run_dir/bridge.out" && fail "the bridge dropped frames"
echo "PASSED: $count + $count IPv4 echo requests (56 and 1400 bytes) answered across the bridge"
