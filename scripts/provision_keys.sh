#!/usr/bin/env bash
# Factory provisioning of a device's key storage over its shell: writes a P-256 private key, its
# public key and (optionally) its certificate as key records with the "crypto" command, checks
# every answer, and reads the public key back.
#
#   scripts/provision_keys.sh --link unix:PATH --key device-key.pem [--cert device-cert.pem]
#                             [--id HEX] [--partition 0|1] [--wrap] [--host PATH]
#
# --key   the private key, PEM or DER (SEC1 or PKCS#8), on secp256r1
# --cert  the certificate, PEM or DER, at most 996 bytes in DER; its public key must be the key's
# --id    the records' id (hexadecimal, default 1)
# --wrap  store the private key wrapped by the device's NWP (usable only on that device)
# --host  the k40-host program (default: build/default/host/k40-host, then k40-host on PATH)
#
# The private key goes to the device on the shell's standard input, never on a command line, and
# the script prints only the device's status lines. Exit status 0 when every record was stored.
set -euo pipefail

link="" key="" cert="" id="1" partition="0" flags="0" host=""
die() {
    echo "provision_keys: $*" >&2
    exit 1
}
while [ $# -gt 0 ]; do
    case "$1" in
        --link) link="$2"; shift 2 ;;
        --key) key="$2"; shift 2 ;;
        --cert) cert="$2"; shift 2 ;;
        --id) id="$2"; shift 2 ;;
        --partition) partition="$2"; shift 2 ;;
        --wrap) flags="1"; shift ;;
        --host) host="$2"; shift 2 ;;
        *) die "unknown option $1 (see the head of this script)" ;;
    esac
done
[ -n "$link" ] || die "--link is required"
[ -n "$key" ] && [ -r "$key" ] || die "--key FILE is required and must be readable"
[ -z "$cert" ] || [ -r "$cert" ] || die "cannot read $cert"
[[ "$id" =~ ^(0[xX])?[0-9a-fA-F]{1,8}$ ]] || die "--id must be up to 8 hexadecimal digits"
[[ "$partition" =~ ^[01]$ ]] || die "--partition must be 0 or 1"
id=${id#0x}
id=${id#0X}
if [ -z "$host" ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    host="$here/build/default/host/k40-host"
    [ -x "$host" ] || host=$(command -v k40-host) || die "k40-host not found (use --host)"
fi
command -v openssl >/dev/null || die "openssl is needed"

# The key's text form: "priv:" and "pub:" blocks of colon-separated hex, then the curve.
key_text=$(openssl pkey -in "$key" -text -noout 2>/dev/null) || die "$key is not a private key"
grep -q "NIST CURVE: P-256\|ASN1 OID: prime256v1" <<<"$key_text" || die "$key is not on secp256r1"
block() {
    awk -v start="$1" -v stop="$2" '$0 ~ "^"start {on=1; next} $0 ~ "^"stop {on=0} on' \
        <<<"$key_text" | tr -d ' :\n'
}
private_hex=$(block "priv:" "pub:")
public_hex=$(block "pub:" "ASN1 OID")
private_hex=${private_hex: -64}
while [ ${#private_hex} -lt 64 ]; do private_hex="0$private_hex"; done
[ ${#public_hex} -eq 130 ] || die "unexpected public key in $key"
unset key_text

lines=("crypto write $partition 8 $id $flags 32 $private_hex"
       "crypto write $partition 10 $id 0 65 $public_hex")
unset private_hex
if [ -n "$cert" ]; then
    der_hex=$(openssl x509 -in "$cert" -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \n') ||
        der_hex=$(openssl x509 -in "$cert" -inform DER -outform DER | od -An -v -tx1 | tr -d ' \n')
    [ -n "$der_hex" ] || die "$cert is not a certificate"
    cert_size=$((${#der_hex} / 2))
    [ "$cert_size" -le 996 ] || die "$cert is $cert_size bytes in DER; a record holds 996"
    cert_public=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null ||
        openssl x509 -in "$cert" -inform DER -noout -pubkey)
    key_public=$(openssl pkey -in "$key" -pubout)
    [ "$cert_public" = "$key_public" ] || die "$cert does not certify the key in $key"
    lines+=("crypto write $partition 12 $id 0 $cert_size $der_hex")
fi
lines+=("crypto read $partition 10 $id")

# One shell session; its output keeps only the device's answers, never the typed lines.
output=$(printf '%s\n' "${lines[@]}" | "$host" --link "$link" shell | tr -d '\r')
unset lines
grep -E "^Key [0-9]+:[0-9]+:[0-9A-F]+ (write|read) " <<<"$output" || true
stored=$(grep -c "^Key .* write SUCCESS$" <<<"$output" || true)
expected=$([ -n "$cert" ] && echo 3 || echo 2)
[ "$stored" -eq "$expected" ] || die "the device refused a record (see above)"
read_back=$(awk '/^key_data:/ {on=1; next} /^Key / {on=0} on {sub(/^[0-9a-f]+: /, ""); printf "%s", $0}' \
    <<<"$output" | tr -d ' ')
[ "$read_back" = "$public_hex" ] || die "the public key read back differs from the key's"
echo "provisioned partition $partition id 0x$id: private key$([ "$flags" = 1 ] && echo " (wrapped)"), public key${cert:+, certificate}"
