#!/usr/bin/env bash
# Real peers: OpenSSL makes the TLS identity of both slots (slot 1's key stored wrapped by the
# NWP), scripts/provision_keys.sh stores it through the device's shell, k40-host signs files and
# fetches certificates on channel 7, and OpenSSL verifies and reads what comes back; a backup of
# the key area saved, wiped and restored over channel 6 carries the identity.
#
#   tls_crypto_e2e_test.sh K40_SIM K40_HOST PROVISION_SCRIPT
set -uo pipefail

sim_bin=$1 host_bin=$2 provision=$3
command -v openssl >/dev/null || { echo "SKIPPED: openssl is missing"; exit 77; }
run_dir=$(mktemp -d /tmp/k40-tls-e2e-XXXXXX)
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$run_dir"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    echo "--- device log (last lines)"
    tail -n 30 "$run_dir/device.log" 2>/dev/null
    exit 1
}
host() {
    "$host_bin" --link "unix:$run_dir/wire.sock" --timeout 20000 "$@"
}

cd "$run_dir" || exit 1
"$sim_bin" --link "unix:$run_dir/wire.sock" --log "$run_dir/device.log" >sim.out 2>&1 &
sim=$!
for _ in $(seq 200); do
    [ -S wire.sock ] && break
    kill -0 "$sim" 2>/dev/null || fail "k40-sim did not start: $(cat sim.out)"
    sleep 0.05
done
[ -S wire.sock ] || fail "k40-sim did not listen"

# A self-signed certificate for each slot's key.
for slot in 0 1; do
    openssl ecparam -name prime256v1 -genkey -noout -out "key$slot.pem" 2>/dev/null ||
        fail "openssl ecparam"
    openssl req -new -x509 -key "key$slot.pem" -subj "/CN=k40 tls slot $slot" -days 30 \
        -outform DER -out "cert$slot.der" || fail "openssl req"
done
"$provision" --link "unix:$run_dir/wire.sock" --host "$host_bin" --key key0.pem --cert cert0.der \
    --id 10 >provision0.out 2>&1 || fail "provisioning slot 0: $(cat provision0.out)"
"$provision" --link "unix:$run_dir/wire.sock" --host "$host_bin" --key key1.pem --cert cert1.der \
    --id 11 --wrap >provision1.out 2>&1 || fail "provisioning slot 1: $(cat provision1.out)"

head -c 800 /dev/urandom >message.bin
printf 'hello from the host' >short.txt
for slot in 0 1; do
    openssl x509 -inform DER -in "cert$slot.der" -pubkey -noout >"pub$slot.pem" || fail "pubkey"
    for file in message.bin short.txt; do
        host tls sign "$slot" "$file" -o "sig$slot.der" >sign.out 2>&1 ||
            fail "tls sign $slot $file: $(cat sign.out)"
        openssl dgst -sha256 -verify "pub$slot.pem" -signature "sig$slot.der" "$file" \
            >verify.out 2>&1 || fail "slot $slot's signature of $file: $(cat verify.out)"
    done
    host tls cert "$slot" -o "got$slot.der" >cert.out 2>&1 || fail "tls cert $slot: $(cat cert.out)"
    cmp "got$slot.der" "cert$slot.der" || fail "slot $slot's certificate differs"
    openssl x509 -inform DER -in "got$slot.der" -noout -subject | grep -q "k40 tls slot $slot" ||
        fail "openssl x509 cannot read slot $slot's certificate"
done

# Without -o: the signature as one line of hex, the certificate on standard output.
host tls sign 0 short.txt >sig.hex 2>sign.err || fail "tls sign to stdout: $(cat sign.err)"
grep -qE '^[0-9a-f]+$' sig.hex || fail "not one line of hex: $(cat sig.hex)"
perl -ne 'chomp; print pack("H*", $_)' sig.hex >sig-from-hex.der
openssl dgst -sha256 -verify pub0.pem -signature sig-from-hex.der short.txt >/dev/null ||
    fail "the hex signature does not verify"
host tls cert 0 >stdout.der 2>cert.err || fail "tls cert to stdout: $(cat cert.err)"
cmp stdout.der cert0.der || fail "the certificate on standard output differs"

# Refusals: slot 2 and a slot without a certificate are error answers, too long a file never
# leaves the host.
for command in "sign 2 short.txt" "cert 2"; do
    # shellcheck disable=SC2086
    host tls $command >refused.out 2>&1 && fail "tls $command succeeded"
    grep -q "the device refused" refused.out || fail "tls $command: $(cat refused.out)"
done
head -c 801 /dev/urandom >long.bin
host tls sign 0 long.bin >long.out 2>&1 && fail "an 801-byte file was signed"
grep -q "at most 800" long.out || fail "tls sign of 801 bytes: $(cat long.out)"
grep -aq "Sign error" device.log || fail "no Sign error in the log"
grep -aq "Get cert error" device.log || fail "no Get cert error in the log"

# A backup of the key area carries the identity: after a wipe nothing signs, after the restore the
# signature verifies again.
host backup save backup.bin >backup.out 2>&1 || fail "backup save: $(cat backup.out)"
host backup wipe >backup.out 2>&1 || fail "backup wipe: $(cat backup.out)"
host tls sign 0 short.txt >wiped.out 2>&1 && fail "signed with a wiped key area"
host backup restore backup.bin >backup.out 2>&1 || fail "backup restore: $(cat backup.out)"
host tls sign 0 short.txt -o restored.der >sign.out 2>&1 || fail "sign after restore: $(cat sign.out)"
openssl dgst -sha256 -verify pub0.pem -signature restored.der short.txt >/dev/null ||
    fail "the signature after the restore does not verify"
echo "PASSED"
