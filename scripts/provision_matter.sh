#!/usr/bin/env bash
# Factory provisioning of a device as a Matter plug, over its shell: makes the setup data (passcode,
# discriminator, SPAKE2+ salt, iterations and verifier), a DAC and PAI under a test PAA and a
# certification declaration with k40-matter-creds, and writes them with the vendor and product
# data as key-storage records (types 13, 14, 15) with the "crypto" command. The attestation key is
# stored wrapped by the device's NWP, so it is usable on that device only.
#
#   scripts/provision_matter.sh --link unix:PATH [--out DIR] [--passcode N] [--discriminator N]
#       [--iterations N] [--vendor-id N] [--product-id N] [--serial TEXT] [--vendor-name TEXT]
#       [--product-name TEXT] [--part-number TEXT] [--product-url TEXT] [--product-label TEXT]
#       [--hardware-version N] [--hardware-version-string TEXT] [--date YYYY-MM-DD]
#       [--paa-cert FILE --paa-key FILE] [--host PATH] [--creds PATH]
#
# --out   where the credentials go (default ./matter-factory): PAA, PAI, DAC, CD and CD signer
#         certificates and the PAA, PAI and CD signer keys, once the device holds its records; a
#         PAA and CD signer already there are reused, so devices made with one --out share one
#         trusted root. The DAC's private key is not kept.
# Without --passcode and --discriminator, random valid ones are chosen; the serial defaults to
# "K40-" and 12 random hexadecimal digits, the date to today.
#
# Exit status 0 when every record was stored; the passcode, discriminator and the PAA to trust
# are printed last.
set -euo pipefail

die() {
    echo "provision_matter: $*" >&2
    exit 1
}

link="" out="matter-factory" host="" creds="" paa_cert="" paa_key=""
passcode="" discriminator="" iterations="1000" vendor_id="0xFFF1" product_id="0x8000"
serial="" vendor_name="K40" product_name="K40 Plug" part_number="K40-PLUG"
product_url="https://k40.example/plug" product_label="K40 Plug" hardware_version="1"
hardware_version_string="1.0" date=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || die "$1 needs a value"
    case "$1" in
        --link) link="$2" ;;
        --out) out="$2" ;;
        --host) host="$2" ;;
        --creds) creds="$2" ;;
        --paa-cert) paa_cert="$2" ;;
        --paa-key) paa_key="$2" ;;
        --passcode) passcode="$2" ;;
        --discriminator) discriminator="$2" ;;
        --iterations) iterations="$2" ;;
        --vendor-id) vendor_id="$2" ;;
        --product-id) product_id="$2" ;;
        --serial) serial="$2" ;;
        --vendor-name) vendor_name="$2" ;;
        --product-name) product_name="$2" ;;
        --part-number) part_number="$2" ;;
        --product-url) product_url="$2" ;;
        --product-label) product_label="$2" ;;
        --hardware-version) hardware_version="$2" ;;
        --hardware-version-string) hardware_version_string="$2" ;;
        --date) date="$2" ;;
        *) die "unknown option $1 (see the head of this script)" ;;
    esac
    shift 2
done

here=$(cd "$(dirname "$0")/.." && pwd)
find_tool() {  # option value, program name
    if [ -n "$1" ]; then
        [ -x "$1" ] || die "$1 is not a program"
        echo "$1"
    elif [ -x "$here/build/default/$3/$2" ]; then
        echo "$here/build/default/$3/$2"
    else
        command -v "$2" || die "$2 not found (build it, or name it with an option)"
    fi
}
[ -n "$link" ] || die "--link is required"
host=$(find_tool "$host" k40-host host)
creds=$(find_tool "$creds" k40-matter-creds host/matter_creds)
command -v openssl >/dev/null || die "openssl is needed"

# Numbers: decimal or 0x-hexadecimal, within [min, max].
number() {  # name value min max
    local value
    if [[ "$2" =~ ^0[xX][0-9a-fA-F]{1,8}$ ]]; then
        value=$(($2))
    elif [[ "$2" =~ ^[0-9]{1,10}$ ]]; then
        value=$((10#$2))
    else
        die "--$1 must be a number"
    fi
    [ "$value" -ge "$3" ] && [ "$value" -le "$4" ] || die "--$1 must be $3 to $4"
    echo "$value"
}
random_below() {  # n: a uniform-enough random number in [0, n)
    echo $(($(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % $1))
}
# Passcodes a commissioner refuses: all digits the same, 12345678 and 87654321.
invalid_passcode() {
    case "$1" in
        0 | 11111111 | 22222222 | 33333333 | 44444444 | 55555555 | 66666666 | 77777777 | \
            88888888 | 99999999 | 12345678 | 87654321) return 0 ;;
    esac
    return 1
}
if [ -z "$passcode" ]; then
    passcode=$((1 + $(random_below 99999998)))
    while invalid_passcode "$passcode"; do passcode=$((1 + $(random_below 99999998))); done
fi
passcode=$(number passcode "$passcode" 1 99999998)
invalid_passcode "$passcode" && die "--passcode $passcode is one a commissioner refuses"
discriminator=$(number discriminator "${discriminator:-$(random_below 4096)}" 0 4095)
iterations=$(number iterations "$iterations" 1000 100000)
vendor_id=$(number vendor-id "$vendor_id" 1 65534)
product_id=$(number product-id "$product_id" 1 65535)
hardware_version=$(number hardware-version "$hardware_version" 0 65535)
[ -n "$serial" ] || serial="K40-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)"
[ -n "$date" ] || date=$(date -u +%Y-%m-%d)
[[ "$date" =~ ^([0-9]{4})-([0-9]{2})-([0-9]{2})$ ]] || die "--date must be YYYY-MM-DD"
year=$((10#${BASH_REMATCH[1]})) month=$((10#${BASH_REMATCH[2]})) day=$((10#${BASH_REMATCH[3]}))
[ "$month" -ge 1 ] && [ "$month" -le 12 ] && [ "$day" -ge 1 ] && [ "$day" -le 31 ] ||
    die "--date $date is not a date"
[ -z "$paa_cert$paa_key" ] || { [ -r "$paa_cert" ] && [ -r "$paa_key" ]; } ||
    die "--paa-cert and --paa-key go together and must be readable"

# Texts are stored with their NUL; the lengths are those of Basic Information.
text_hex() {  # name value max
    [ ${#2} -ge 1 ] && [ ${#2} -le "$3" ] || die "--$1 must be 1 to $3 characters"
    printf '%s' "$2" | od -An -v -tx1 | tr -d ' \n'
    printf '00'
}
le16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '%s%s' "$(le16 $(($1 & 65535)))" "$(le16 $(($1 >> 16)))"; }
file_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
b64_hex() { base64 -d <<<"$1" | od -An -v -tx1 | tr -d ' \n'; }

mkdir -p "$out"
# This device's credentials are made aside and join --out only once the device holds them.
work=$(mktemp -d "$out/.provisioning.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$paa_cert" ] && [ -r "$out/paa_cert.der" ] && [ -r "$out/paa_key.der" ]; then
    paa_cert="$out/paa_cert.der" paa_key="$out/paa_key.der"
fi
reuse=()
[ -z "$paa_cert" ] || reuse=(--paa-cert "$paa_cert" --paa-key "$paa_key")
# The certification declaration's signer is kept in --out too, and reused like the PAA.
[ ! -r "$out/cd_signer_key.der" ] || reuse+=(--cd-signer-key "$out/cd_signer_key.der")
"$creds" attestation --out "$work" --vendor-id "$vendor_id" --product-id "$product_id" \
    "${reuse[@]}" >/dev/null || die "k40-matter-creds could not make the attestation data"
spake=$("$creds" spake2p --passcode "$passcode" --iterations "$iterations") ||
    die "k40-matter-creds could not make the SPAKE2+ verifier"
salt_hex=$(b64_hex "$(awk '$1 == "salt" {print $2}' <<<"$spake")")
verifier_hex=$(b64_hex "$(awk '$1 == "verifier" {print $2}' <<<"$spake")")
[ ${#verifier_hex} -eq 194 ] || die "unexpected SPAKE2+ verifier"

key_text=$(openssl pkey -inform DER -in "$work/dac_key.der" -text -noout 2>/dev/null) ||
    die "k40-matter-creds made no usable DAC key"
dac_key_hex=$(awk '/^priv:/ {on=1; next} /^pub:/ {on=0} on' <<<"$key_text" | tr -d ' :\n')
unset key_text
dac_key_hex=${dac_key_hex: -64}
while [ ${#dac_key_hex} -lt 64 ]; do dac_key_hex="0$dac_key_hex"; done

records=()
add() {  # type id flags hex
    local size=$((${#4} / 2))
    [ "$size" -ge 1 ] && [ "$size" -le 996 ] || die "record $1:$2 of $size bytes does not fit"
    records+=("crypto write 0 $1 $(printf '%x' "$2") $3 $size $4")
}
add 14 0 0 "$salt_hex"
add 14 1 0 "$verifier_hex"
add 14 2 0 "$(le32 "$iterations")"
add 14 3 0 "$(le16 "$discriminator")"
add 14 4 0 "$(le32 "$passcode")"
add 13 0 1 "$dac_key_hex"
unset dac_key_hex
add 13 1 0 "$(file_hex "$work/dac_cert.der")"
add 13 2 0 "$(file_hex "$work/pai_cert.der")"
add 13 3 0 "$(file_hex "$work/cd.der")"
add 15 0 0 "$(le16 "$vendor_id")"
add 15 1 0 "$(le16 "$product_id")"
add 15 2 0 "$(text_hex vendor-name "$vendor_name" 32)"
add 15 3 0 "$(text_hex product-name "$product_name" 32)"
add 15 4 0 "$(text_hex part-number "$part_number" 32)"
add 15 5 0 "$(text_hex product-url "$product_url" 256)"
add 15 6 0 "$(text_hex product-label "$product_label" 64)"
add 15 7 0 "$(text_hex serial "$serial" 32)"
add 15 8 0 "$(le16 "$year")$(printf '%02x%02x' "$month" "$day")"
add 15 9 0 "$(le16 "$hardware_version")"
add 15 10 0 "$(text_hex hardware-version-string "$hardware_version_string" 64)"
expected=${#records[@]}
records+=("crypto read 0 14 3")

# One shell session; the key goes on its standard input, and only the device's answers are kept.
output=$(printf '%s\n' "${records[@]}" | "$host" --link "$link" shell | tr -d '\r')
unset records
grep -E "^Key [0-9]+:[0-9]+:[0-9A-F]+ write " <<<"$output" | grep -v " SUCCESS$" || true
stored=$(grep -c "^Key .* write SUCCESS$" <<<"$output" || true)
if [ "$stored" -ne "$expected" ]; then
    grep -q "write ERROR: Duplicate key" <<<"$output" &&
        die "the device already holds Matter factory data (stored $stored of $expected records)"
    die "the device refused a record (stored $stored of $expected, see above)"
fi
read_back=$(awk '/^key_data:/ {on=1; next} /^Key / {on=0} on {sub(/^[0-9a-f]+: /, ""); printf "%s", $0}' \
    <<<"$output" | tr -d ' ')
[ "$read_back" = "$(le16 "$discriminator")" ] || die "the discriminator read back differs"
rm -f "$work/dac_key.der"
mv -f "$work"/* "$out"/

printf 'provisioned Matter factory data: vendor 0x%04X product 0x%04X serial %s\n' \
    "$vendor_id" "$product_id" "$serial"
echo "passcode $passcode"
echo "discriminator $discriminator"
echo "PAA to trust: $out/paa_cert.der (PEM: $out/paa_cert.pem)"
[ ! -r "$out/cd_signer_cert.der" ] || echo "CD signer: $out/cd_signer_cert.der"
