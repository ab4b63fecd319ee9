#!/usr/bin/env bash
# Device-side CPU time of one PASE: k40-matter-probe against a matter.js device, both serving the
# same setup data (passcode, discriminator, salt) at 1000 and 100000 PBKDF iterations, and the
# same matter.js controller (tests/chip/interop/pase_controller.mjs) in a second network namespace
# over veth. Needs root, node and the matter.js package the interop test installs.
#
# CPU time is read from outside both processes the same way: the controller sums the run time of
# every thread of the device process (/proc/<pid>/task/*/schedstat) when it starts discovery and
# when PASE is established, so the window holds the device's mDNS answers and its side of PASE.
# "net" subtracts what the device burns idle over the same wall time (measured over 10 s with no
# controller). One warm-up PASE per device is not counted.
#
# Usage: pase_vs_matterjs.sh <k40-matter-probe> <tests/chip/interop> <work dir> [runs]
set -euo pipefail
probe=$1 interop_src=$2 work=$3 runs=${4:-3}
passcode=20202021 discriminator=3840 salt="SPAKE2P Key Salt"
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 2; }
mkdir -p "$work"
cp "$interop_src/package.json" "$interop_src"/*.mjs "$work/"
if [ ! -d "$work/node_modules/@matter/main" ]; then
    (cd "$work" && npm install --no-audit --no-fund >/dev/null 2>&1)
fi

ns_dev=k40bdev$$ ns_ctl=k40bctl$$ if_dev=k40bd$$ if_ctl=k40bc$$
device_pid=
stop_device() {
    if [ -n "$device_pid" ]; then
        kill -TERM "$device_pid" 2>/dev/null || true
        wait "$device_pid" 2>/dev/null || true
        device_pid=
    fi
}
cleanup() {
    stop_device
    ip netns del "$ns_dev" 2>/dev/null || true
    ip netns del "$ns_ctl" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns_dev" && ip netns add "$ns_ctl"
ip link add "$if_dev" type veth peer name "$if_ctl"
ip link set "$if_dev" netns "$ns_dev" && ip link set "$if_ctl" netns "$ns_ctl"
for ns in "$ns_dev" "$ns_ctl"; do ip -n "$ns" link set lo up; done
ip -n "$ns_dev" link set "$if_dev" up && ip -n "$ns_ctl" link set "$if_ctl" up
sleep 3  # IPv6 duplicate address detection on the link-local addresses

cpu_ns() {
    local total=0 ns rest
    for stat in /proc/"$1"/task/*/schedstat; do
        read -r ns rest <"$stat" && total=$((total + ns))
    done
    echo "$total"
}
now_ns() { date +%s%N; }

start_device() {  # kind iterations
    local log=$work/device-$1-$2.log
    if [ "$1" = k40 ]; then
        ip netns exec "$ns_dev" "$probe" --interface "$if_dev" --passcode $passcode \
            --discriminator $discriminator --iterations "$2" --salt "$salt" >"$log" 2>&1 &
        device_pid=$!
        ready='advertising _matterc'
    else
        rm -rf "$work/device-storage"
        (cd "$work" && exec ip netns exec "$ns_dev" node pase_device.mjs $discriminator $passcode \
            "$2" "$salt" "$work/device-storage") >"$log" 2>&1 &
        device_pid=$!
        ready='^ready'
    fi
    for _ in $(seq 1 120); do
        grep -q "$ready" "$log" && return 0
        sleep 0.5
    done
    echo "device $1 did not start; see $log" >&2
    return 1
}

pase_once() {  # prints "device_cpu_ns wall_ns"
    local line
    line=$(cd "$work" && K40_DEVICE_PID=$device_pid ip netns exec "$ns_ctl" timeout 90 \
        node pase_controller.mjs $discriminator $passcode 2>/dev/null | tail -1)
    [[ $line == *'"pase":"established"'* ]] || { echo "PASE failed: $line" >&2; return 1; }
    sed -E 's/.*"deviceCpuNs":([0-9]+).*"wallNs":([0-9]+).*/\1 \2/' <<<"$line"
    sleep 1  # the device's last ack and the session close
}

measure() {  # kind iterations -> prints "raw_ms net_ms"
    start_device "$1" "$2"
    sleep 2
    pase_once >/dev/null  # warm-up
    sleep 3
    local c0 t0 c1 t1 idle_per_ns cpu run_wall raw=0 wall=0
    c0=$(cpu_ns "$device_pid") t0=$(now_ns)
    sleep 10
    c1=$(cpu_ns "$device_pid") t1=$(now_ns)
    idle_per_ns=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { print c / t }')
    for _ in $(seq 1 "$runs"); do
        read -r cpu run_wall < <(pase_once)
        raw=$((raw + cpu)) wall=$((wall + run_wall))
    done
    stop_device
    awk -v raw=$raw -v wall=$wall -v idle="$idle_per_ns" -v n="$runs" \
        'BEGIN { printf "%.2f %.2f %.0f %.3f\n", raw / n / 1e6, (raw - idle * wall) / n / 1e6,
                 wall / n / 1e6, idle * 1e3 }'
}

printf "%-10s %10s %5s %12s %12s %12s %14s\n" device iterations runs "raw ms/PASE" \
    "net ms/PASE" "wall ms/PASE" "idle ms/s"
declare -A net
for iterations in 1000 100000; do
    for kind in k40 matter.js; do
        read -r raw_ms net_ms wall_ms idle_ms < <(measure "$kind" "$iterations")
        net[$kind,$iterations]=$net_ms
        printf "%-10s %10s %5s %12s %12s %12s %14s\n" "$kind" "$iterations" "$runs" "$raw_ms" \
            "$net_ms" "$wall_ms" "$idle_ms"
    done
done
for iterations in 1000 100000; do
    awk -v k="${net[k40,$iterations]}" -v m="${net[matter.js,$iterations]}" -v i="$iterations" \
        'BEGIN { printf "iterations %6d: matter.js / k40 = %.1fx (net CPU per PASE)\n", i, m / k }'
done
