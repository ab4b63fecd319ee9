# What the end-to-end tests with Linux peers on the device's air share; sourced by them after
# they set sim_bin, host_bin and run_dir. A test that cannot run exits 77 (skipped) with the reason.

skip() {
    echo "SKIPPED: $*"
    exit 77
}

require_namespaces_and_taps() {
    [ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces and TAP interfaces)"
    [ -c /dev/net/tun ] || skip "/dev/net/tun is missing"
    command -v ip >/dev/null || skip "ip (iproute2) is missing"
    command -v ping >/dev/null || skip "ping (iputils-ping) is missing"
}

# Files shown after the device log when a test fails.
fail_files=()
fail() {
    echo "FAILED: $*"
    echo "--- device log (last lines)"
    tail -n 30 "$run_dir/device.log" 2>/dev/null
    for file in "${fail_files[@]}"; do
        echo "--- $(basename "$file")"
        cat "$file" 2>/dev/null
    done
    exit 1
}

# Starts k40-sim in namespace $1 with the access point's LAN on TAP $2 there; sets $sim. Started
# with ip itself (not through a shell function) so that $sim is the program to stop.
start_sim() {
    ip netns exec "$1" "$sim_bin" --link "unix:$run_dir/wire.sock" --log "$run_dir/device.log" \
        --air "tap:$2" >"$run_dir/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 200); do
        [ -S "$run_dir/wire.sock" ] && return
        kill -0 "$sim" 2>/dev/null || fail "k40-sim did not start: $(cat "$run_dir/sim.out")"
        sleep 0.05
    done
    fail "k40-sim did not listen"
}

# Joins the open network of the default world through k40-host.
connect_open_network() {
    "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 wifi connect K40-Open \
        >"$run_dir/connect.out" 2>&1 || fail "wifi connect: $(cat "$run_dir/connect.out")"
    grep -q "Ok" "$run_dir/connect.out" || fail "wifi connect: $(cat "$run_dir/connect.out")"
}

# The device's IPv6 link-local address as its log reports it ("" before it does).
device_address() {
    grep -ao "IPv6 link-local addr: [0-9A-Fa-f:]*" "$run_dir/device.log" | tail -n 1 |
        awk '{print $4}'
}
