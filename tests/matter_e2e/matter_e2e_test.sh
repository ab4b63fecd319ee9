#!/usr/bin/env bash
# The device as a Matter plug end to end with real peers. k40-sim runs in real time in a network
# namespace of its own with the access point's LAN on a TAP interface, bridged to a second
# namespace where a matter.js controller runs (strict attestation: the test PAA and CD signer of
# the device's factory data are its only trust anchors). The device is provisioned with test
# factory data, joins the open network, and then:
#   - `k40-host matter commission` prints the manual code; the controller commissions with it
#     while `k40-host matter watch` sees commissioning started, complete and one fabric;
#   - the controller switches the plug and the host gets the state reports; `k40-host matter on`
#     reaches the controller through its subscription;
#   - Identify makes the status light blink (the bench's LED watch);
#   - after a restart with the same state the controller reaches the device over CASE, and the
#     host sees no new commissioning;
#   - `k40-host matter reset` removes the fabric (fabrics: 0); after `k40-host matter commission`
#     a new controller commissions the device again with the same code.
# Needs root (namespaces, TAP), node and npm (matter.js), openssl; exits 77 (skipped) with the
# reason otherwise.
# Usage: matter_e2e_test.sh K40_SIM K40_HOST K40_MATTER_CREDS PROVISION_TOOL WORK_DIR
set -uo pipefail
sim_bin=$(realpath "$1")
host_bin=$(realpath "$2")
creds_bin=$(realpath "$3")
provision_tool=$4
work=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd)
run_dir=$work/run

. "$here/../network/air_e2e.sh"
. "$here/matter_e2e_lib.sh"
require_namespaces_and_taps
require_matter_peers "$provision_tool"

cleanup() {
    stop_everything
    delete_namespaces
}
trap cleanup EXIT
make_namespaces

# Provisioning writes the factory data into a running device; the Matter service reads it when it
# starts, so the plug is a plug from the next start on.
start_device
provision_device
stop_device
start_device
join_network

# 1. Commissioning with the manual code the host was given.
code=$(pairing_code) || fail "no pairing code from k40-host matter commission"
echo "manual pairing code: $code"
start_watch first
start_controller "$work/ctl-a"
result=$(ctl commission "$code" "$factory/paa_cert.der" "$factory/cd_signer_cert.der")
echo "commission: $result"
[ "$(json "$result" ok)" = true ] || fail "commissioning: $(json "$result" error)"
peer_id=$(json "$result" peerId)
wait_for_line "$run_dir/watch-first.out" "^commissioning: complete$" 20 ||
    fail "the host saw no commissioning complete"
wait_for_line "$run_dir/watch-first.out" "^fabrics: 1$" 10 || fail "the host saw no fabric count 1"
expect_order "$run_dir/watch-first.out" "commissioning: started" "commissioning: complete" \
    "fabrics: 1"

# 2. The controller switches the plug; the host sees each change.
for command in on off; do
    result=$(ctl "$command")
    [ "$(json "$result" ok)" = true ] || fail "$command from the controller: $result"
    wait_for_line "$run_dir/watch-first.out" "^state: $command$" 10 ||
        fail "the host saw no 'state: $command' after the controller's $command"
done
stop_watch

# 3. The host switches the plug on; the controller's subscription reports it.
ctl mark >/dev/null
"$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 matter on >"$run_dir/on.out" 2>&1 ||
    fail "k40-host matter on: $(cat "$run_dir/on.out")"
result=$(ctl expect true 15000)
[ "$(json "$result" ok)" = true ] || fail "the controller's subscription missed the host's on"
grep -q "^state: on$" "$run_dir/on.out" || fail "no state report after k40-host matter on"

# 4. Identify blinks the status light.
check_identify_blinks

# 5. A restart with the same state: the controller reaches the device over CASE.
stop_controller
stop_device
start_device
join_network
start_watch restart
start_controller "$work/ctl-a"
result=$(ctl use "$peer_id")
[ "$(json "$result" ok)" = true ] || fail "the controller did not reach the device after a restart"
result=$(ctl toggle)
[ "$(json "$result" ok)" = true ] || fail "toggle over CASE after a restart: $result"
wait_for_line "$run_dir/watch-restart.out" "^state: " 10 || fail "no state report after the restart"
! grep -q "^commissioning:" "$run_dir/watch-restart.out" ||
    fail "a CASE session was reported as commissioning"
stop_controller
stop_watch

# 6. Reset removes the fabric; the device is commissionable again.
"$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 matter reset >"$run_dir/reset.out" 2>&1 ||
    fail "k40-host matter reset: $(cat "$run_dir/reset.out")"
grep -q "^fabrics: 0$" "$run_dir/reset.out" || fail "no fabric count 0 after reset: $(cat "$run_dir/reset.out")"
# The reset leaves the service running without a window; the host opens one.
again=$(pairing_code) || fail "no pairing code after reset: $(cat "$run_dir/commission.out")"
[ "$again" = "$code" ] || fail "the manual code changed across the reset: $code, $again"
start_controller "$work/ctl-b"
result=$(ctl commission "$code" "$factory/paa_cert.der" "$factory/cd_signer_cert.der")
echo "commission after reset: $result"
[ "$(json "$result" ok)" = true ] || fail "not commissionable after reset: $(json "$result" error)"
stop_controller

echo "PASSED: commissioned on-network, switched both ways, identified, reached over CASE after a" \
    "restart, reset and commissioned again"
