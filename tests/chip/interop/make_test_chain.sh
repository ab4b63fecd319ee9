#!/usr/bin/env bash
# Test attestation material with openssl: a PAA (our controller's only trust anchor), a PAI
# (CA, path length 0) and a DAC (not a CA, digital signature only) with vendor and product ids in
# the subjects in Matter form, both key identifiers and critical constraints on each; a CD signer
# and a certification declaration (CMS SignedData, no certificates, no signed attributes, the
# signer named by its key identifier) for
# vendor FFF1, product 8001; and a rogue PAI with a DAC under it that chains to no trusted PAA.
# Usage: make_test_chain.sh <out-dir>
set -euo pipefail
out=$1
mkdir -p "$out" && cd "$out"
cat > openssl.cnf <<'CNF'
oid_section = matter_oids
[matter_oids]
matterVID = 1.3.6.1.4.1.37244.2.1
matterPID = 1.3.6.1.4.1.37244.2.2
[req]
distinguished_name = dn
[dn]
[paa]
basicConstraints = critical,CA:TRUE,pathlen:1
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[pai]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[dac]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
export OPENSSL_CONF=$PWD/openssl.cnf
key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1_key.pem"; }
issue() {  # name subject issuer extensions
    openssl req -new -key "$1_key.pem" -subj "$2" -config openssl.cnf -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3_key.pem" -CAcreateserial -days 365 \
        -sha256 -extfile openssl.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}
for k in paa pai dac signer rogue_pai rogue_dac; do key $k; done
openssl req -new -x509 -key paa_key.pem -subj "/CN=K40 Test PAA/matterVID=FFF1" -days 365 -sha256 \
    -config openssl.cnf -extensions paa -out paa.pem
issue pai "/CN=K40 Test PAI/matterVID=FFF1" paa pai
issue dac "/CN=K40 Test DAC/matterVID=FFF1/matterPID=8001" pai dac
issue signer "/CN=K40 Test CD Signer" paa signer
openssl req -new -x509 -key rogue_pai_key.pem -subj "/CN=Rogue PAI/matterVID=FFF1" -days 365 \
    -sha256 -config openssl.cnf -extensions pai -out rogue_pai.pem
issue rogue_dac "/CN=Rogue DAC/matterVID=FFF1/matterPID=8001" rogue_pai dac
for c in paa pai dac signer rogue_pai rogue_dac; do openssl x509 -in $c.pem -outform DER -out $c.der; done
# Certification declaration content in Matter TLV: format 1, vendor FFF1, products [8001],
# device type 0x010A, certificate id, security level/info 0, version 0x2694, type 0 (test).
printf '\x15\x24\x00\x01\x25\x01\xf1\xff\x36\x02\x05\x01\x80\x18\x26\x03\x0a\x01\x00\x00'\
'\x2c\x04\x13ZIG20142ZB330003-24\x24\x05\x00\x24\x06\x00\x25\x07\x94\x26\x24\x08\x00\x18' > cd.tlv
openssl cms -sign -in cd.tlv -binary -nodetach -noattr -nocerts -keyid -md sha256 -signer signer.pem \
    -inkey signer_key.pem -outform DER -out cd.der
# The DAC's private scalar, raw, for matter.js devices.
openssl ec -in dac_key.pem -text -noout 2>/dev/null | sed -n '/^priv:/,/^pub:/p' |
    grep -v '^priv:\|^pub:' | tr -d ' :\n' | xxd -r -p > dac_key.raw
rm -f ./*.csr ./*.srl
