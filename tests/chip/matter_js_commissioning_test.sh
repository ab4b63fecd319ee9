#!/usr/bin/env bash
# k40-matter-device commissioned end to end by a strict matter.js controller, in two network
# namespaces joined by veth: discovery, PASE, attestation (our test PAA is the only trust anchor),
# CSR, AddNOC, CASE, CommissioningComplete; Basic Information, On/Off toggle, a subscription report
# of a change made on the device, NodeLabel persisted across a restart, further fabrics through
# further commissioning windows up to five (a sixth is refused) and a removal; a DAC under an
# untrusted PAI fails at attestation; the same controller commissions a matter.js device with the
# same kind of credentials. Prints the commissioning times and the device's heap use. Exit 77
# (skip) without node, npm, openssl or namespaces.
set -euo pipefail
device=$(realpath "$1") interop_src=$(realpath "$2") work=$(realpath -m "$3")
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; tail -n 30 "$work"/device*.log; exit 1; }
command -v node >/dev/null || skip "node is not installed"
command -v openssl >/dev/null || skip "openssl is not installed"
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
mkdir -p "$work"
cp "$interop_src/package.json" "$interop_src/commission_controller.mjs" \
    "$interop_src/commission_device.mjs" "$work/"
if [ ! -d "$work/node_modules/@matter/main" ]; then
    (cd "$work" && npm install --no-audit --no-fund >/dev/null 2>&1) || skip "npm registry unavailable"
fi
chain=$work/chain
rm -rf "$chain" "$work"/store-* "$work"/ctl-*
"$interop_src/make_test_chain.sh" "$chain" >/dev/null 2>&1 || fail "making the test chain"

ns_dev=k40cdev$$ ns_ctl=k40cctl$$ if_dev=k40cd$$ if_ctl=k40cc$$
device_pid=
cleanup() {
    [ -n "$device_pid" ] && kill -TERM "$device_pid" 2>/dev/null || true
    ip netns pids "$ns_dev" 2>/dev/null | xargs -r kill -TERM 2>/dev/null || true
    sleep 0.5
    ip netns del "$ns_dev" 2>/dev/null || true
    ip netns del "$ns_ctl" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns_dev" 2>/dev/null || skip "cannot create network namespaces"
ip netns add "$ns_ctl"
ip link add "$if_dev" type veth peer name "$if_ctl"
ip link set "$if_dev" netns "$ns_dev" && ip link set "$if_ctl" netns "$ns_ctl"
for ns in "$ns_dev" "$ns_ctl"; do ip -n "$ns" link set lo up; done
ip -n "$ns_dev" link set "$if_dev" up && ip -n "$ns_ctl" link set "$if_ctl" up
sleep 3  # IPv6 duplicate address detection on the link-local addresses

fifo=$work/device.in
start_device() {  # storage dac-name pai-name log
    rm -f "$fifo" && mkfifo "$fifo"
    exec 3<>"$fifo"
    ip netns exec "$ns_dev" "$device" --interface "$if_dev" --storage "$1" --discriminator 3850 \
        --passcode 20202021 --vendor-id 0xFFF1 --product-id 0x8001 --serial K40-E2E-0001 \
        --dac "$chain/$2.der" --pai "$chain/$3.der" --cd "$chain/cd.der" \
        --dac-key "$chain/$2_key.pem" >"$4" 2>&1 <&3 &
    device_pid=$!
    sleep 1.5
}
stop_device() {
    kill -TERM "$device_pid" && wait "$device_pid" || true
    device_pid=
    exec 3>&-
}
device_says() {  # command expected-line log
    echo "$1" >"$fifo"
    for _ in $(seq 50); do grep -q "$2" "$3" && return 0; sleep 0.1; done
    fail "device did not answer '$1' with '$2'"
}
controller() {  # storage args...
    local storage=$1
    shift
    (cd "$work" && MATTERJS_STORAGE=$storage K40_DEVICE_FIFO=${ctl_fifo-$fifo} \
        ip netns exec "$ns_ctl" timeout 150 node commission_controller.mjs "$@" 2>>"$work/controller.err" |
        sed -n 's/^RESULT //p' | tail -1) || true
}
json() { node -e 'const r=JSON.parse(process.argv[1]); console.log(eval("r."+process.argv[2]))' "$1" "$2"; }
strict=(strict "$chain/paa.der" "$chain/signer.der")

# 1. Commission, read, toggle, subscription report, NodeLabel.
mkdir -p "$work/store-a"
start_device "$work/store-a" dac pai "$work/device-a.log"
device_says stats "fabrics 0$" "$work/device-a.log"
first=$(controller "$work/ctl-1" commission 3850 20202021 "${strict[@]}")
echo "first controller: $first"
[ "$(json "$first" ok)" = true ] || fail "commissioning"
[ "$(json "$first" basic.vendorId)" = 65521 ] && [ "$(json "$first" basic.productId)" = 32769 ] &&
    [ "$(json "$first" basic.serialNumber)" = K40-E2E-0001 ] || fail "Basic Information"
[ "$(json "$first" toggle.before)" != "$(json "$first" toggle.after)" ] || fail "toggle"
[ "$(json "$first" localChangeReported)" = "$(json "$first" toggle.before)" ] || fail "report"
grep -q "commissioning complete" "$work/device-a.log" || fail "no commissioning complete event"
device_says stats "fabrics 1$" "$work/device-a.log"

# 2. NodeLabel survives a restart.
stop_device
start_device "$work/store-a" dac pai "$work/device-a2.log"
peer=$(json "$first" peerId)
check=$(controller "$work/ctl-1" check "$peer")
echo "after restart: $check"
[ "$(json "$check" nodeLabel)" = "k40 kitchen" ] || fail "NodeLabel not persisted"

stop_device

# 3. A DAC under an untrusted PAI is refused at attestation.
mkdir -p "$work/store-b"
start_device "$work/store-b" rogue_dac rogue_pai "$work/device-b.log"
rogue=$(controller "$work/ctl-3" commission 3850 20202021 "${strict[@]}")
echo "untrusted PAI: $rogue"
[ "$(json "$rogue" ok)" = false ] || fail "a DAC under an untrusted PAI was accepted"
echo "$rogue" | grep -q "PaaNotTrusted\|CertificateChainInvalid\|Attestation" ||
    fail "refused, but not at attestation"
stop_device

# 4. Side by side: the same controller commissions a matter.js device with the same kind of
# credentials.
mkdir -p "$work/store-js"
(cd "$work" && ip netns exec "$ns_dev" node commission_device.mjs 3850 20202021 "$chain" \
    "$work/store-js" >"$work/device-js.log" 2>&1 &)
for _ in $(seq 100); do grep -q '^ready' "$work/device-js.log" && break; sleep 0.1; done
# (no local toggle: the matter.js device has no command input)
js=$(ctl_fifo='' controller "$work/ctl-js" commission 3850 20202021 "${strict[@]}")
echo "matter.js device: $js"
ip netns pids "$ns_dev" | xargs -r kill -TERM 2>/dev/null || true
[ "$(json "$js" ok)" = true ] || fail "the matter.js device did not commission"
# It must have let go of port 5540 before our device starts again: a graceful stop may take a
# while on a busy machine, after 20 s it is killed.
for _ in $(seq 200); do [ -z "$(ip netns pids "$ns_dev")" ] && break; sleep 0.1; done
ip netns pids "$ns_dev" | xargs -r kill -KILL 2>/dev/null || true
for _ in $(seq 50); do [ -z "$(ip netns pids "$ns_dev")" ] && break; sleep 0.1; done

# 5. More fabrics through further windows, up to the table's five; a sixth is refused; removal.
start_device "$work/store-a" dac pai "$work/device-a3.log"
for n in 2 3 4 5; do
    device_says open-window "open-window: CHIP_NO_ERROR" "$work/device-a3.log"
    more=$(controller "$work/ctl-$n" commission 3850 20202021 "${strict[@]}")
    echo "controller $n: $more"
    [ "$(json "$more" ok)" = true ] || fail "fabric $n"
    [ $n -eq 2 ] && second=$more
done
device_says stats "fabrics 5$" "$work/device-a3.log"
device_says open-window "open-window: CHIP_NO_ERROR" "$work/device-a3.log"
sixth=$(controller "$work/ctl-6" commission 3850 20202021 "${strict[@]}")
echo "controller 6: $sixth"
[ "$(json "$sixth" ok)" = false ] || fail "a sixth fabric was accepted"
device_says fabrics "fabrics: 5" "$work/device-a3.log"
removed=$(controller "$work/ctl-2" remove "$(json "$second" peerId)")
[ "$(json "$removed" ok)" = true ] || fail "RemoveFabric: $removed"
device_says fabrics "fabrics: 4" "$work/device-a3.log"
stop_device

grep -h "^heap:" "$work"/device-a*.log
echo "matter.js commissioning interop: passed"
