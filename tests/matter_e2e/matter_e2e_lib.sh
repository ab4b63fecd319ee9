# What the Matter end-to-end test and the commissioning benchmark share; sourced after
# tests/network/air_e2e.sh, with sim_bin, host_bin, creds_bin, provision_tool, here, work and
# run_dir set.
#
# Two namespaces: $ns_dev holds k40-sim (its access point's LAN on TAP $tap) and a bridge joining
# the TAP to one end of a veth pair; the other end is in $ns_ctl, where the controller runs.

ns_dev=k40mdev$$
ns_ctl=k40mctl$$
tap=k40air
bridge=k40br
sim=""
watch_pid=""
ctl_pid=""
factory=$work/factory
state_dir=$work/state

require_matter_peers() {
    command -v node >/dev/null || skip "node is not installed"
    command -v npm >/dev/null || skip "npm is not installed"
    command -v openssl >/dev/null || skip "openssl is not installed"
    [ -x "$1" ] || skip "the Matter factory provisioning tool $1 is missing"
    mkdir -p "$work"
    cp "$here/../chip/interop/package.json" "$here"/*.mjs "$here/../chip/interop"/*.mjs \
        "$here/../chip/interop/make_test_chain.sh" "$work/"
    if [ ! -d "$work/node_modules/@matter/main" ]; then
        (cd "$work" && npm install --no-audit --no-fund >"$work/npm.log" 2>&1) ||
            skip "npm registry unavailable (matter.js)"
    fi
    rm -rf "$run_dir" "$state_dir" "$factory" "$work"/ctl-*
    mkdir -p "$run_dir" "$state_dir"
    fail_files=("$run_dir/provision.out" "$run_dir/controller.err")
}

make_namespaces() {
    ip netns add "$ns_dev" 2>/dev/null || skip "cannot create a network namespace"
    ip netns add "$ns_ctl" || skip "cannot create a network namespace"
    local veth_dev=k40md$$ veth_ctl=k40mc$$
    ip netns exec "$ns_dev" ip tuntap add dev "$tap" mode tap || skip "cannot create a TAP interface"
    ip link add "$veth_dev" type veth peer name "$veth_ctl" || fail "cannot create a veth pair"
    ip link set "$veth_dev" netns "$ns_dev" && ip link set "$veth_ctl" netns "$ns_ctl" ||
        fail "cannot move the veth ends"
    # mDNS crosses the bridge as plain multicast.
    ip -n "$ns_dev" link add "$bridge" type bridge mcast_snooping 0 || fail "cannot create a bridge"
    ip -n "$ns_dev" link set "$tap" master "$bridge"
    ip -n "$ns_dev" link set "$veth_dev" master "$bridge"
    ip netns exec "$ns_ctl" sysctl -qw net.ipv6.conf.all.accept_dad=0 \
        net.ipv6.conf.default.accept_dad=0
    for link in lo "$tap" "$veth_dev" "$bridge"; do ip -n "$ns_dev" link set "$link" up; done
    for link in lo "$veth_ctl"; do ip -n "$ns_ctl" link set "$link" up; done
}

delete_namespaces() {
    ip netns del "$ns_dev" 2>/dev/null
    ip netns del "$ns_ctl" 2>/dev/null
}

# k40-sim with the device's state in $state_dir, the bench on $run_dir/bench.sock. The log of an
# earlier run is kept as device-N.log.
start_device() {
    if [ -f "$run_dir/device.log" ]; then
        mv "$run_dir/device.log" "$run_dir/device-$(ls "$run_dir"/device-*.log 2>/dev/null | wc -l).log"
    fi
    rm -f "$run_dir/wire.sock" "$run_dir/bench.sock"
    ip netns exec "$ns_dev" "$sim_bin" --link "unix:$run_dir/wire.sock" --log "$run_dir/device.log" \
        --control "unix:$run_dir/bench.sock" --state "$state_dir" --air "tap:$tap" \
        >"$run_dir/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 200); do
        [ -S "$run_dir/wire.sock" ] && return
        kill -0 "$sim" 2>/dev/null || fail "k40-sim did not start: $(cat "$run_dir/sim.out")"
        sleep 0.05
    done
    fail "k40-sim did not listen"
}

stop_device() {
    [ -n "$sim" ] || return 0
    kill -TERM "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
    sim=""
}

provision_device() {
    "$provision_tool" --link "unix:$run_dir/wire.sock" --host "$host_bin" --creds "$creds_bin" \
        --out "$factory" >"$run_dir/provision.out" 2>&1 || fail "provisioning: $(tail -n 5 "$run_dir/provision.out")"
    [ -f "$factory/paa_cert.der" ] && [ -f "$factory/cd_signer_cert.der" ] ||
        fail "provisioning left no PAA or CD signer certificate in $factory"
}

# Joins the open network and waits for the device's IPv6 link-local address.
join_network() {
    connect_open_network
    for _ in $(seq 100); do
        [ -n "$(device_address)" ] && return
        sleep 0.1
    done
    fail "no link-local address in the device log"
}

# Opens commissioning through the host and prints the manual pairing code.
pairing_code() {
    "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 matter commission \
        >"$run_dir/commission.out" 2>&1 || return 1
    sed -n 's/^manual pairing code: //p' "$run_dir/commission.out" | grep -E '^[0-9]{4}-[0-9]{3}-[0-9]{4}$'
}

# `k40-host matter watch` in the background into $run_dir/watch-NAME.out, once it is in sync.
start_watch() {
    local out=$run_dir/watch-$1
    fail_files+=("$out.out")
    "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 matter watch >"$out.out" \
        2>"$out.err" &
    watch_pid=$!
    wait_for_line "$out.err" "^link: in sync" 20 || fail "k40-host matter watch: $(cat "$out.err")"
}

stop_watch() {
    [ -n "$watch_pid" ] || return 0
    kill -TERM "$watch_pid" 2>/dev/null
    wait "$watch_pid" 2>/dev/null
    watch_pid=""
}

# The controller (e2e_controller.mjs) in $ns_ctl with its fabric in $1; commands go through a FIFO.
start_controller() {
    rm -f "$run_dir/controller.in" "$run_dir/controller.out"
    mkfifo "$run_dir/controller.in"
    exec 4<>"$run_dir/controller.in"
    (cd "$work" && MATTERJS_STORAGE=$1 exec ip netns exec "$ns_ctl" node e2e_controller.mjs \
        <&4 >"$run_dir/controller.out" 2>>"$run_dir/controller.err") &
    ctl_pid=$!
}

stop_controller() {
    [ -n "$ctl_pid" ] || return 0
    echo quit >&4
    for _ in $(seq 100); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$ctl_pid" 2>/dev/null
    wait "$ctl_pid" 2>/dev/null
    exec 4>&-
    ctl_pid=""
}

# One controller command; prints its result (JSON), or a failed result after 150 s.
ctl() {
    local before
    before=$(grep -c '^RESULT ' "$run_dir/controller.out" 2>/dev/null)
    echo "$*" >&4
    for _ in $(seq 1500); do
        if [ "$(grep -c '^RESULT ' "$run_dir/controller.out" 2>/dev/null)" -gt "$before" ]; then
            sed -n 's/^RESULT //p' "$run_dir/controller.out" | tail -n 1
            return
        fi
        kill -0 "$ctl_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo '{"ok":false,"error":"the controller did not answer"}'
}

json() { node -e 'const r=JSON.parse(process.argv[1]); console.log(eval("r."+process.argv[2]))' "$1" "$2"; }

# file pattern seconds
wait_for_line() {
    for _ in $(seq $(($3 * 10))); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The lines (whole) appear in the file in this order.
expect_order() {
    local file=$1 at=0 line number
    shift
    for line in "$@"; do
        number=$(grep -nx "$line" "$file" | cut -d: -f1 | awk -v at="$at" '$1 > at' | head -n 1)
        [ -n "$number" ] || fail "'$line' not after line $at of $(basename "$file"): $(cat "$file")"
        at=$number
    done
}

# Identify for 3 s while the bench samples the LED: it must go on and off at least twice each,
# in the identify colour (red and green, no blue).
check_identify_blinks() {
    (cd "$work" && node bench.mjs "$run_dir/bench.sock" '{"cmd":"led_watch","every_ms":10}' \
        sleep:4500 '{"cmd":"led_changes"}' '{"cmd":"led_watch","every_ms":0}') \
        >"$run_dir/led.out" 2>&1 &
    local bench=$!
    sleep 0.5
    local result
    result=$(ctl identify 3)
    [ "$(json "$result" ok)" = true ] || fail "Identify: $result"
    wait "$bench" || fail "bench: $(cat "$run_dir/led.out")"
    node -e '
        const reply = JSON.parse(process.argv[1].split("\n")[1]);
        const lit = reply.changes.filter((c) => c.red > 0 && c.green > 0 && c.blue === 0).length;
        const dark = reply.changes.filter((c) => c.red + c.green + c.blue === 0).length;
        console.log(`identify: the light went on ${lit} and off ${dark} times`);
        process.exit(lit >= 2 && dark >= 2 ? 0 : 1);' "$(cat "$run_dir/led.out")" ||
        fail "the status light did not blink: $(cat "$run_dir/led.out")"
}

stop_everything() {
    stop_watch
    stop_controller
    stop_device
    ip netns pids "$ns_dev" 2>/dev/null | xargs -r kill -TERM 2>/dev/null
    ip netns pids "$ns_ctl" 2>/dev/null | xargs -r kill -TERM 2>/dev/null
    sleep 0.3
}
