/*
 * Provides P-256 keys, ECDSA and ECDH over Mbed TLS, and builds and checks certificate signing
 * requests in DER. P256Keypair stores its public point as uncompressed bytes and its private
 * scalar as raw big-endian bytes. Each operation loads these into a temporary EcKey, calls Mbed
 * TLS, and lets the destructors free everything, so no Mbed TLS state lives between calls. Signing
 * and verifying hash the message with SHA-256 first. Building a CSR writes the request info with
 * DerWriter, signs it, converts the raw signature to DER and wraps both; checking a CSR walks the
 * same structure with DerReader.
 */
#include "chip/crypto/p256.h"

#include <algorithm>
#include <cstring>

#include "chip/crypto/asn1.h"
#include "chip/crypto/random.h"
#include "chip/crypto/spake2p.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"

namespace chip::Crypto {

namespace {

// OIDs (DER contents).
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr uint8_t kOidOrganizationName[] = {0x55, 0x04, 0x0A};

// The curve with a private scalar and public point, freed on scope exit.
class EcKey {
public:
    // A failed group load is kept in loaded. LoadPublic and LoadPrivate check it, and Initialize
    // checks it directly.
    EcKey() {
        mbedtls_ecp_group_init(&group);
        mbedtls_mpi_init(&d);
        mbedtls_ecp_point_init(&Q);
        loaded = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~EcKey() {
        mbedtls_ecp_group_free(&group);
        mbedtls_mpi_free(&d);
        mbedtls_ecp_point_free(&Q);
    }
    EcKey(const EcKey&) = delete;
    EcKey& operator=(const EcKey&) = delete;

    // raw must point at kP256_PublicKey_Length bytes. Only the uncompressed form, whose first byte
    // is 0x04, is accepted, and Mbed TLS must confirm the point lies on the curve.
    CHIP_ERROR LoadPublic(const uint8_t* raw) {
        VerifyOrReturnError(loaded, CHIP_ERROR_INTERNAL);
        VerifyOrReturnError(raw[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
        VerifyOrReturnError(
            mbedtls_ecp_point_read_binary(&group, &Q, raw, kP256_PublicKey_Length) == 0 &&
                mbedtls_ecp_check_pubkey(&group, &Q) == 0,
            CHIP_ERROR_INVALID_PUBLIC_KEY);
        return CHIP_NO_ERROR;
    }
    // Reads kP256_PrivateKey_Length big-endian bytes and rejects a scalar outside the curve's
    // valid range, such as zero.
    CHIP_ERROR LoadPrivate(const uint8_t* scalar) {
        VerifyOrReturnError(loaded, CHIP_ERROR_INTERNAL);
        VerifyOrReturnError(mbedtls_mpi_read_binary(&d, scalar, kP256_PrivateKey_Length) == 0 &&
                                mbedtls_ecp_check_privkey(&group, &d) == 0,
                            CHIP_ERROR_INVALID_ARGUMENT);
        return CHIP_NO_ERROR;
    }

    // Only the secp256r1 group is ever loaded.
    mbedtls_ecp_group group;
    mbedtls_mpi d;
    mbedtls_ecp_point Q;
    bool loaded = false;
};

// Owns one Mbed TLS big number so that it is freed on every early return.
class Mpi {
public:
    Mpi() { mbedtls_mpi_init(&value); }
    ~Mpi() { mbedtls_mpi_free(&value); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi value;
};

// Writes a SubjectPublicKeyInfo: a SEQUENCE holding the algorithm SEQUENCE (key type and curve
// OIDs) and the raw point as a BIT STRING. It returns the writer's sticky status, so a failure
// from any earlier write on this writer also shows here.
CHIP_ERROR WriteSpki(ASN1::DerWriter& writer, const P256PublicKey& key) {
    writer.StartConstructed(ASN1::kSequence);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcPublicKey));
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPrime256v1));
    writer.EndConstructed();
    writer.PutBitString(key.Span());
    writer.EndConstructed();
    return writer.Status();
}

}  // namespace

P256PublicKey::P256PublicKey(std::span<const uint8_t, kP256_PublicKey_Length> raw) {
    std::memcpy(mBytes, raw.data(), kP256_PublicKey_Length);
}

bool P256PublicKey::operator==(const P256PublicKey& other) const {
    return std::memcmp(mBytes, other.mBytes, kP256_PublicKey_Length) == 0;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msgLength,
                                                       const P256ECDSASignature& signature) const {
    // A null message is allowed only with a length of zero.
    VerifyOrReturnError(msg != nullptr || msgLength == 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t hash[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(ByteSpan(msg, msgLength), hash));
    return ECDSA_validate_hash_signature(hash, sizeof(hash), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hashLength,
                                                        const P256ECDSASignature& signature) const {
    VerifyOrReturnError(hash != nullptr && hashLength == kSHA256_Hash_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Only the raw form of exactly kP256_ECDSA_Signature_Length_Raw bytes, r then s, is accepted.
    // A DER signature must go through EcdsaAsn1SignatureToRaw first.
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INVALID_SIGNATURE);
    EcKey key;
    ReturnErrorOnFailure(key.LoadPublic(mBytes));
    Mpi r;
    Mpi s;
    VerifyOrReturnError(
        mbedtls_mpi_read_binary(&r.value, signature.ConstBytes(), kP256_FE_Length) == 0 &&
            mbedtls_mpi_read_binary(&s.value, signature.ConstBytes() + kP256_FE_Length,
                                    kP256_FE_Length) == 0,
        CHIP_ERROR_INTERNAL);
    // Any verification failure from Mbed TLS, including r or s out of range, maps to
    // CHIP_ERROR_INVALID_SIGNATURE.
    VerifyOrReturnError(
        mbedtls_ecdsa_verify(&key.group, hash, hashLength, &key.Q, &r.value, &s.value) == 0,
        CHIP_ERROR_INVALID_SIGNATURE);
    return CHIP_NO_ERROR;
}

P256Keypair::~P256Keypair() {
    Clear();
}

// Wipes the scalar with ClearSecretData and resets the public key. Initialize and a successful
// Deserialize call this before storing new key material.
void P256Keypair::Clear() {
    ClearSecretData(mPrivateKey);
    mPublicKey = P256PublicKey();
    mInitialized = false;
}

// Clear runs first and mInitialized is set only at the end. Any failure therefore leaves the
// keypair unusable rather than half set.
CHIP_ERROR P256Keypair::Initialize() {
    Clear();
    EcKey key;
    VerifyOrReturnError(key.loaded, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(
        mbedtls_ecp_gen_keypair(&key.group, &key.d, &key.Q, DRBG_mbedtls_rng, nullptr) == 0,
        CHIP_ERROR_INTERNAL);
    size_t length = 0;
    // The uncompressed point must fill exactly kP256_PublicKey_Length bytes.
    VerifyOrReturnError(
        mbedtls_ecp_point_write_binary(&key.group, &key.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                       mPublicKey.Bytes(), kP256_PublicKey_Length) == 0 &&
            length == kP256_PublicKey_Length,
        CHIP_ERROR_INTERNAL);
    // Mbed TLS writes the scalar big-endian, zero-padded at the front to the full array size.
    VerifyOrReturnError(mbedtls_mpi_write_binary(&key.d, mPrivateKey, sizeof(mPrivateKey)) == 0,
                        CHIP_ERROR_INTERNAL);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// The layout is the public key bytes followed by the private scalar, the same layout Deserialize
// reads.
CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    std::memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    std::memcpy(output.Bytes() + kP256_PublicKey_Length, mPrivateKey, kP256_PrivateKey_Length);
    return output.SetLength(kP256_SerializedKeypair_Length);
}

// Checks everything before touching the current key: the scalar, the point, and that the point
// equals the scalar times the generator. Any failure leaves the existing keypair as it was.
CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    VerifyOrReturnError(input.Length() == kP256_SerializedKeypair_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    EcKey key;
    ReturnErrorOnFailure(key.LoadPrivate(input.ConstBytes() + kP256_PublicKey_Length));
    // A bad public half is reported here as CHIP_ERROR_INVALID_ARGUMENT, not
    // CHIP_ERROR_INVALID_PUBLIC_KEY.
    if (key.LoadPublic(input.ConstBytes()) != CHIP_NO_ERROR) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // The public half must belong to the scalar.
    mbedtls_ecp_point derived;
    mbedtls_ecp_point_init(&derived);
    // Recomputes d times G, passing the DRBG as Mbed TLS's random source, then compares the result
    // with the stored point.
    const bool matches = mbedtls_ecp_mul(&key.group, &derived, &key.d, &key.group.G,
                                         DRBG_mbedtls_rng, nullptr) == 0 &&
                         mbedtls_ecp_point_cmp(&derived, &key.Q) == 0;
    mbedtls_ecp_point_free(&derived);
    VerifyOrReturnError(matches, CHIP_ERROR_INVALID_ARGUMENT);

    Clear();
    std::memcpy(mPublicKey.Bytes(), input.ConstBytes(), kP256_PublicKey_Length);
    std::memcpy(mPrivateKey, input.ConstBytes() + kP256_PublicKey_Length, kP256_PrivateKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msgLength,
                                       P256ECDSASignature& out) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(msg != nullptr || msgLength == 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t hash[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(ByteSpan(msg, msgLength), hash));
    EcKey key;
    ReturnErrorOnFailure(key.LoadPrivate(mPrivateKey));
    Mpi r;
    Mpi s;
    // The per-signature random value comes from the DRBG through DRBG_mbedtls_rng.
    VerifyOrReturnError(mbedtls_ecdsa_sign(&key.group, &r.value, &s.value, &key.d, hash,
                                           sizeof(hash), DRBG_mbedtls_rng, nullptr) == 0,
                        CHIP_ERROR_INTERNAL);
    // r and s are each zero-padded to kP256_FE_Length bytes. This gives the fixed layout that
    // ECDSA_validate_hash_signature reads back.
    VerifyOrReturnError(
        mbedtls_mpi_write_binary(&r.value, out.Bytes(), kP256_FE_Length) == 0 &&
            mbedtls_mpi_write_binary(&s.value, out.Bytes() + kP256_FE_Length, kP256_FE_Length) == 0,
        CHIP_ERROR_INTERNAL);
    return out.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote,
                                           P256ECDHDerivedSecret& out) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    EcKey key;
    ReturnErrorOnFailure(key.LoadPrivate(mPrivateKey));
    ReturnErrorOnFailure(key.LoadPublic(remote.ConstBytes()));
    Mpi shared;
    VerifyOrReturnError(mbedtls_ecdh_compute_shared(&key.group, &shared.value, &key.Q, &key.d,
                                                    DRBG_mbedtls_rng, nullptr) == 0,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    // The shared value is written big-endian and zero-padded to exactly kP256_ECDH_Secret_Length
    // bytes.
    VerifyOrReturnError(
        mbedtls_mpi_write_binary(&shared.value, out.Bytes(), kP256_ECDH_Secret_Length) == 0,
        CHIP_ERROR_INTERNAL);
    return out.SetLength(kP256_ECDH_Secret_Length);
}

// Works in two passes. The request info is built and signed in a local buffer, then copied with
// PutRaw into the outer SEQUENCE, followed by the algorithm and the DER signature. On entry
// csrLength is the capacity of csr; on success it is the number of bytes written.
CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csrLength) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(csr != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    constexpr char kOrganization[] = "CSA";

    // The info must be complete before it can be signed, so it is built apart from the output.
    uint8_t info[kMAX_CSR_Length];
    ASN1::DerWriter infoWriter{MutableByteSpan(info)};
    infoWriter.StartConstructed(ASN1::kSequence);
    // Writes version 0, then a subject of one SET holding one organization-name attribute with
    // kOrganization as its value.
    infoWriter.PutSmallInteger(0);
    infoWriter.StartConstructed(ASN1::kSequence);
    infoWriter.StartConstructed(ASN1::kSet);
    infoWriter.StartConstructed(ASN1::kSequence);
    infoWriter.PutElement(ASN1::kObjectId, ByteSpan(kOidOrganizationName));
    infoWriter.PutElement(ASN1::kUTF8String,
                          ByteSpan(reinterpret_cast<const uint8_t*>(kOrganization), 3));
    infoWriter.EndConstructed();
    infoWriter.EndConstructed();
    infoWriter.EndConstructed();
    ReturnErrorOnFailure(WriteSpki(infoWriter, mPublicKey));
    // The attributes field is written as an empty context [0] element: A0 00.
    infoWriter.PutElement(ASN1::ContextConstructed(0), ByteSpan());
    infoWriter.EndConstructed();
    size_t infoLength = 0;
    ReturnErrorOnFailure(infoWriter.Finish(infoLength));

    P256ECDSASignature signature;
    ReturnErrorOnFailure(ECDSA_sign_msg(info, infoLength, signature));
    uint8_t asn1Signature[80];
    size_t asn1SignatureLength = 0;
    ReturnErrorOnFailure(
        EcdsaRawSignatureToAsn1(signature.Span(), asn1Signature, asn1SignatureLength));

    ASN1::DerWriter writer{MutableByteSpan(csr, csrLength)};
    writer.StartConstructed(ASN1::kSequence);
    writer.PutRaw(ByteSpan(info, infoLength));
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    writer.EndConstructed();
    writer.PutBitString(ByteSpan(asn1Signature, asn1SignatureLength));
    writer.EndConstructed();
    return writer.Finish(csrLength);
}

// Parses a DER CSR, checks the signature algorithm, key type and curve, and verifies the signature
// over the info with the key the request carries. publicKey is set only when every check passes.
// The subject and any elements after the SPKI are not inspected.
CHIP_ERROR VerifyCertificateSigningRequest(ByteSpan csr, P256PublicKey& publicKey) {
    // Input larger than kMAX_CSR_Length is refused before any parsing.
    VerifyOrReturnError(csr.size() <= kMAX_CSR_Length, CHIP_ERROR_INVALID_ARGUMENT);
    ASN1::DerReader outer(csr);
    ASN1::DerElement request;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, request));
    // Bytes after the outer SEQUENCE make the request invalid.
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);

    ASN1::DerReader parts(request.value);
    ASN1::DerElement info;
    ASN1::DerElement algorithm;
    ASN1::DerElement signatureBits;
    ReturnErrorOnFailure(parts.Expect(ASN1::kSequence, info));
    ReturnErrorOnFailure(parts.Expect(ASN1::kSequence, algorithm));
    ReturnErrorOnFailure(parts.Expect(ASN1::kBitString, signatureBits));
    VerifyOrReturnError(parts.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);

    ASN1::DerReader algorithmReader(algorithm.value);
    ASN1::DerElement algorithmOid;
    ReturnErrorOnFailure(algorithmReader.Expect(ASN1::kObjectId, algorithmOid));
    VerifyOrReturnError(std::ranges::equal(algorithmOid.value, ByteSpan(kOidEcdsaWithSha256)),
                        CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);

    ASN1::DerReader infoReader(info.value);
    ASN1::DerElement version;
    ASN1::DerElement subject;
    ASN1::DerElement spki;
    ReturnErrorOnFailure(infoReader.Expect(ASN1::kInteger, version));
    // The version must be encoded as the single byte 0.
    VerifyOrReturnError(version.value.size() == 1 && version.value[0] == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(infoReader.Expect(ASN1::kSequence, subject));
    ReturnErrorOnFailure(infoReader.Expect(ASN1::kSequence, spki));

    ASN1::DerReader spkiReader(spki.value);
    ASN1::DerElement keyAlgorithm;
    ASN1::DerElement keyBits;
    ReturnErrorOnFailure(spkiReader.Expect(ASN1::kSequence, keyAlgorithm));
    ReturnErrorOnFailure(spkiReader.Expect(ASN1::kBitString, keyBits));
    ASN1::DerReader keyAlgorithmReader(keyAlgorithm.value);
    ASN1::DerElement keyOid;
    ASN1::DerElement curveOid;
    ReturnErrorOnFailure(keyAlgorithmReader.Expect(ASN1::kObjectId, keyOid));
    ReturnErrorOnFailure(keyAlgorithmReader.Expect(ASN1::kObjectId, curveOid));
    VerifyOrReturnError(std::ranges::equal(keyOid.value, ByteSpan(kOidEcPublicKey)) &&
                            std::ranges::equal(curveOid.value, ByteSpan(kOidPrime256v1)),
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    // The BIT STRING must be an unused-bits byte of 0 followed by exactly the raw point. The point
    // itself is checked against the curve later, when the signature is validated.
    VerifyOrReturnError(keyBits.value.size() == 1 + kP256_PublicKey_Length && keyBits.value[0] == 0,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    P256PublicKey key(keyBits.value.subspan(1).first<kP256_PublicKey_Length>());

    // The same unused-bits rule applies to the signature; the remaining bytes must be a DER ECDSA
    // signature.
    VerifyOrReturnError(!signatureBits.value.empty() && signatureBits.value[0] == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    P256ECDSASignature signature;
    ReturnErrorOnFailure(EcdsaAsn1SignatureToRaw(
        signatureBits.value.subspan(1), std::span<uint8_t, kP256_ECDSA_Signature_Length_Raw>(
                                            signature.Bytes(), kP256_ECDSA_Signature_Length_Raw)));
    ReturnErrorOnFailure(signature.SetLength(kP256_ECDSA_Signature_Length_Raw));
    ReturnErrorOnFailure(
        key.ECDSA_validate_msg_signature(info.encoded.data(), info.encoded.size(), signature));
    publicKey = key;
    return CHIP_NO_ERROR;
}

// Each INTEGER must be non-negative, minimally encoded, and at most kP256_FE_Length bytes once its
// sign byte is stripped. It is right-aligned into its half with leading zeros; a magnitude one
// byte short leaves the first byte of its half at zero. A third INTEGER or trailing bytes are
// refused.
CHIP_ERROR EcdsaAsn1SignatureToRaw(ByteSpan asn1,
                                   std::span<uint8_t, kP256_ECDSA_Signature_Length_Raw> raw) {
    ASN1::DerReader outer(asn1);
    ASN1::DerElement sequence;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, sequence));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_INVALID_SIGNATURE);
    ASN1::DerReader inner(sequence.value);
    for (size_t half = 0; half < 2; ++half) {
        ASN1::DerElement integer;
        ReturnErrorOnFailure(inner.Expect(ASN1::kInteger, integer));
        ByteSpan magnitude;
        ReturnErrorOnFailure(ASN1::ParseUnsignedInteger(integer.value, magnitude));
        VerifyOrReturnError(magnitude.size() <= kP256_FE_Length, CHIP_ERROR_INVALID_SIGNATURE);
        uint8_t* field = raw.data() + half * kP256_FE_Length;
        std::memset(field, 0, kP256_FE_Length);
        std::memcpy(field + kP256_FE_Length - magnitude.size(), magnitude.data(), magnitude.size());
    }
    VerifyOrReturnError(inner.AtEnd(), CHIP_ERROR_INVALID_SIGNATURE);
    return CHIP_NO_ERROR;
}

// PutUnsignedInteger strips leading zeros from each half and adds a 0x00 when the top bit is set.
// So a half that starts with 0x80 becomes content one byte longer than kP256_FE_Length.
CHIP_ERROR EcdsaRawSignatureToAsn1(ByteSpan raw, MutableByteSpan out, size_t& written) {
    VerifyOrReturnError(raw.size() == kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INVALID_ARGUMENT);
    ASN1::DerWriter writer(out);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutUnsignedInteger(raw.first(kP256_FE_Length));
    writer.PutUnsignedInteger(raw.subspan(kP256_FE_Length));
    writer.EndConstructed();
    return writer.Finish(written);
}

}  // namespace chip::Crypto
