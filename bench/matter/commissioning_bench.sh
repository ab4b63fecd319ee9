#!/usr/bin/env bash
# Commissioning time in real time over real peers: the same matter.js controller (strict
# attestation, a fresh fabric each run) commissions, in the same namespace set-up as the Matter
# end-to-end test, first a matter.js on/off plug (tests/chip/interop/commission_device.mjs, fresh
# storage each run) and then k40-sim on its TAP (provisioned with test factory data; `k40-host
# matter reset` and `k40-host matter commission` between runs). The time is the controller's,
# from the commissioning call with the manual code to the device being commissioned (discovery,
# PASE, attestation, CSR, NOC, CASE).
# Prints each run, the medians and k40-sim's median over matter.js's.
# Root, node and npm; uses build/default's k40-sim and k40-host.
# Usage: bench/matter/commissioning_bench.sh [BUILD_DIR] [RUNS]   (default build/default, 5)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$source_dir/build/default}")
runs=${2:-5}
sim_bin=$build/targets/k40/simulator/k40-sim
host_bin=$build/host/k40-host
creds_bin=$build/host/matter_creds/k40-matter-creds
provision_tool=${PROVISION_TOOL:-$source_dir/scripts/provision_matter.sh}
here=$source_dir/tests/matter_e2e
work=$build/matter_bench
run_dir=$work/run

. "$source_dir/tests/network/air_e2e.sh"
. "$here/matter_e2e_lib.sh"
require_namespaces_and_taps
require_matter_peers "$provision_tool"
js_pid=""
cleanup() {
    [ -n "$js_pid" ] && kill -TERM "$js_pid" 2>/dev/null
    stop_everything
    delete_namespaces
}
trap cleanup EXIT
make_namespaces

# One commissioning by a fresh controller; prints its time in ms.
commission_once() {  # controller-storage code paa cd-signer
    start_controller "$1"
    local result
    result=$(ctl commission "$2" "$3" "$4")
    stop_controller
    [ "$(json "$result" ok)" = true ] || fail "commissioning: $result"
    json "$result" commissionMs
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# The matter.js device, with attestation material of the same kind as the firmware's.
"$work/make_test_chain.sh" "$work/chain" >/dev/null 2>&1 || fail "making the test chain"
js_code=$(cd "$work" && node --input-type=module -e \
    'import {ManualPairingCodeCodec as c} from "@matter/types";
     console.log(c.encode({discriminator: 3850, passcode: 20202021}))')
js_times=()
for run in $(seq "$runs"); do
    rm -rf "$work/js-store"
    (cd "$work" && exec ip netns exec "$ns_dev" node commission_device.mjs 3850 20202021 \
        "$work/chain" "$work/js-store" >"$run_dir/device-js.log" 2>&1) &
    js_pid=$!
    wait_for_line "$run_dir/device-js.log" "^ready" 30 || fail "the matter.js device did not start"
    ms=$(commission_once "$work/ctl-js-$run" "$js_code" "$work/chain/paa.der" "$work/chain/signer.der")
    echo "matter.js device, run $run: $ms ms"
    js_times+=("$ms")
    kill -TERM "$js_pid" && wait "$js_pid"
    js_pid=""
done

# k40-sim.
start_device
provision_device
stop_device
start_device
join_network
code=$(pairing_code) || fail "no pairing code from k40-host matter commission"
k40_times=()
for run in $(seq "$runs"); do
    ms=$(commission_once "$work/ctl-k40-$run" "$code" "$factory/paa_cert.der" \
        "$factory/cd_signer_cert.der")
    echo "k40-sim, run $run: $ms ms"
    k40_times+=("$ms")
    "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 matter reset \
        >"$run_dir/reset.out" 2>&1 && grep -q "^fabrics: 0$" "$run_dir/reset.out" ||
        fail "reset after run $run: $(cat "$run_dir/reset.out")"
    # The reset leaves no window open; the host opens the next one.
    [ "$(pairing_code)" = "$code" ] || fail "no pairing code after the reset of run $run"
done

js_median=$(printf '%s\n' "${js_times[@]}" | median)
k40_median=$(printf '%s\n' "${k40_times[@]}" | median)
echo "median commissioning time: k40-sim $k40_median ms, matter.js $js_median ms," \
    "ratio k40-sim/matter.js $(awk -v a="$k40_median" -v b="$js_median" 'BEGIN {printf "%.2f", a / b}')"
