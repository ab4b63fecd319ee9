#!/usr/bin/env bash
# The firmware heap with Wi-Fi up and Matter running, with 0, 1 and 5 fabrics: k40-sim on its TAP
# in the Matter end-to-end test's namespace set-up, provisioned with test factory data, commissioned
# by five matter.js controllers one after the other (`k40-host matter commission` before each).
# Each figure is read through the shell (`free`, `top`), so the shell's own thread is included.
# Root, node and npm; uses build/default's k40-sim, k40-host and k40-matter-creds.
# Usage: bench/matter/heap_fabrics_bench.sh [BUILD_DIR]   (default build/default)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$source_dir/build/default}")
sim_bin=$build/targets/k40/simulator/k40-sim
host_bin=$build/host/k40-host
creds_bin=$build/host/matter_creds/k40-matter-creds
provision_tool=${PROVISION_TOOL:-$source_dir/scripts/provision_matter.sh}
here=$source_dir/tests/matter_e2e
work=$build/matter_heap_bench
run_dir=$work/run

. "$source_dir/tests/network/air_e2e.sh"
. "$here/matter_e2e_lib.sh"
require_namespaces_and_taps
require_matter_peers "$provision_tool"
cleanup() {
    stop_everything
    delete_namespaces
}
trap cleanup EXIT
make_namespaces

start_device
provision_device
stop_device
start_device
join_network

# Prints the heap line of `top` (total, free, minimum, largest block) after a settling second.
heap() {
    sleep 2
    printf 'top\n' | timeout 20 "$host_bin" --link "unix:$run_dir/wire.sock" shell 2>/dev/null |
        grep -a -m 1 'Heap:' | tr -d '\033' | sed "s/\[0K//g; s/^/$1: /"
}

heap "0 fabrics"
for n in 1 2 3 4 5; do
    code=$(pairing_code) || fail "no pairing code from k40-host matter commission"
    start_controller "$work/ctl-$n"
    result=$(ctl commission "$code" "$factory/paa_cert.der" "$factory/cd_signer_cert.der")
    [ "$(json "$result" ok)" = true ] || fail "commissioning $n: $(json "$result" error)"
    stop_controller
    [ "$n" = 1 ] && heap "1 fabric"
done
heap "5 fabrics"
