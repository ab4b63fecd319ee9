// Matter operational certificates: the compact TLV form carried in messages and stored, its
// X.509 DER equivalent (what signatures are computed over), and validation of a chain
// NOC -> (ICAC) -> RCAC.
//
// Only what Matter certificates may hold is accepted: ECDSA-with-SHA256 over P-256, the DN
// attributes of the Matter profile, and the extensions basic constraints, key usage, extended key
// usage, subject and authority key identifiers (plus opaque future extensions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/p256.h"

namespace chip::Credentials {

// 400 bytes of TLV hold every certificate Matter issues; the DER form is larger.
constexpr size_t kMaxCHIPCertLength = 400;
constexpr size_t kMaxDERCertLength = 600;
constexpr size_t kKeyIdentifierLength = 20;
constexpr size_t kMaxCertificateSerialNumberLength = 20;
constexpr size_t kMaxChipDNAttributes = 5;
constexpr size_t kMaxDNStringLength = 64;

// Matter-profile and standard DN attribute types, as the TLV tags number them.
enum class ChipDNAttrType : uint8_t {
    kCommonName = 1,
    kSurname = 2,
    kSerialNumber = 3,
    kCountryName = 4,
    kLocalityName = 5,
    kStateOrProvinceName = 6,
    kOrganizationName = 7,
    kOrganizationalUnitName = 8,
    kTitle = 9,
    kName = 10,
    kGivenName = 11,
    kInitials = 12,
    kGenerationQualifier = 13,
    kDnQualifier = 14,
    kPseudonym = 15,
    kDomainComponent = 16,
    kMatterNodeId = 17,
    kMatterFirmwareSigningId = 18,
    kMatterICACId = 19,
    kMatterRCACId = 20,
    kMatterFabricId = 21,
    kMatterCASEAuthTag = 22,
};

struct ChipRDN {
    ChipDNAttrType type = ChipDNAttrType::kCommonName;
    bool printableString = false;  // standard attributes: PrintableString instead of UTF8String
    uint64_t value = 0;            // Matter attributes (ids, CASE authenticated tag)
    CharSpan text;                 // standard attributes; points into the certificate buffer
    bool IsMatterAttribute() const { return type >= ChipDNAttrType::kMatterNodeId; }
};

struct ChipDN {
    ChipRDN rdn[kMaxChipDNAttributes];
    uint8_t count = 0;

    bool operator==(const ChipDN& other) const;
    // The value of the first Matter attribute of `type`; false when there is none.
    bool GetMatterAttribute(ChipDNAttrType type, uint64_t& value) const;
};

enum class CertType : uint8_t { kNotSpecified, kRoot, kICA, kNode, kFirmwareSigning };

// Key usage bits as the TLV form numbers them.
enum KeyUsageFlags : uint16_t {
    kDigitalSignature = 0x0001,
    kNonRepudiation = 0x0002,
    kKeyEncipherment = 0x0004,
    kDataEncipherment = 0x0008,
    kKeyAgreement = 0x0010,
    kKeyCertSign = 0x0020,
    kCRLSign = 0x0040,
    kEncipherOnly = 0x0080,
    kDecipherOnly = 0x0100,
};

enum KeyPurposeFlags : uint8_t {
    kServerAuth = 0x01,
    kClientAuth = 0x02,
    kCodeSigning = 0x04,
    kEmailProtection = 0x08,
    kTimeStamping = 0x10,
    kOCSPSigning = 0x20,
};

// Extensions by their TLV tag; a certificate keeps them in the order they came in, which is the
// order of its DER form and so part of what the signature covers.
enum class CertExtension : uint8_t {
    kBasicConstraints = 1,
    kKeyUsage = 2,
    kExtendedKeyUsage = 3,
    kSubjectKeyId = 4,
    kAuthorityKeyId = 5,
    kFutureExtension = 6,
};
constexpr size_t kMaxCertExtensions = 8;
constexpr size_t kMaxKeyPurposes = 6;
constexpr size_t kMaxFutureExtensions = 2;

// A decoded certificate. Spans point into the buffer it was decoded from.
struct ChipCertificateData {
    ByteSpan serialNumber;  // the DER INTEGER's content octets
    ChipDN issuerDN;
    ChipDN subjectDN;
    uint32_t notBeforeTime = 0;  // seconds since 2000-01-01 00:00:00 UTC
    uint32_t notAfterTime = 0;   // 0: no well-defined expiration
    Crypto::P256PublicKey publicKey;

    CertExtension extensions[kMaxCertExtensions] = {};
    uint8_t extensionCount = 0;
    bool isCA = false;
    bool hasPathLenConstraint = false;
    uint8_t pathLenConstraint = 0;
    uint16_t keyUsage = 0;
    // KeyPurposeFlags values, in certificate order.
    uint8_t keyPurposes[kMaxKeyPurposes] = {};
    uint8_t keyPurposeCount = 0;
    ByteSpan subjectKeyId;
    ByteSpan authorityKeyId;
    // Each is a whole DER Extension (SEQUENCE).
    ByteSpan futureExtensions[kMaxFutureExtensions];
    uint8_t futureExtensionCount = 0;

    Crypto::P256ECDSASignature signature;
    // SHA-256 of the DER TBSCertificate; set by the decoders.
    uint8_t tbsHash[Crypto::kSHA256_Hash_Length] = {};

    bool Has(CertExtension extension) const;
    bool HasKeyPurpose(KeyPurposeFlags purpose) const;
    // From the subject: which kind of certificate this is by its Matter attributes.
    CertType GetCertType() const;
};

// Decodes a TLV certificate (one anonymous structure, tags 1..11 in order) and computes the hash
// of its DER TBS form. Any deviation from the Matter certificate profile is an error.
CHIP_ERROR DecodeChipCert(ByteSpan chipCert, ChipCertificateData& out);

// TLV -> X.509 DER. `written` receives the DER length.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan chipCert, MutableByteSpan x509Cert, size_t& written);
// X.509 DER -> TLV, for certificates within the Matter profile.
CHIP_ERROR ConvertX509CertToChipCert(ByteSpan x509Cert, MutableByteSpan chipCert, size_t& written);
// Reads an X.509 certificate within the Matter profile (also sets tbsHash).
CHIP_ERROR DecodeX509Cert(ByteSpan x509Cert, ChipCertificateData& out);

// A future extension must be a DER Extension (SEQUENCE of OID, no critical flag, OCTET STRING)
// whose OID is none of the extensions the TLV form names itself.
CHIP_ERROR ValidateFutureExtension(ByteSpan extension);

// The TLV and DER forms of decoded (or filled-in) certificate data. EncodeTbsDer writes the
// TBSCertificate only: what an issuer signs.
CHIP_ERROR EncodeChipCert(const ChipCertificateData& data, MutableByteSpan out, size_t& written);
CHIP_ERROR EncodeX509Cert(const ChipCertificateData& data, MutableByteSpan out, size_t& written);
CHIP_ERROR EncodeTbsDer(const ChipCertificateData& data, MutableByteSpan out, size_t& written);
// Signs `data` (its TBS form) with `issuerKey` and writes the TLV certificate: how tests and
// tools issue operational certificates.
CHIP_ERROR IssueChipCert(ChipCertificateData& data, const Crypto::P256Keypair& issuerKey,
                         MutableByteSpan out, size_t& written);

CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(const ChipCertificateData& noc, NodeId& nodeId,
                                           uint64_t& fabricId);
CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan chipCert, Crypto::P256PublicKey& publicKey);
CHIP_ERROR ExtractSubjectDNFromChipCert(ByteSpan chipCert, ChipDN& dn);

// Validates NOC -> [ICAC] -> RCAC: profile of each certificate for its role, issuer/subject and
// key identifier linkage, signatures, a self-signed root, fabric id agreement (a fabric id in the
// ICAC or RCAC must equal the NOC's), and, when `currentTime` is not 0, validity periods.
// `icac` may be empty. Failures: CHIP_ERROR_INVALID_SIGNATURE (a signature),
// CHIP_ERROR_CERT_NOT_TRUSTED (linkage, role, profile), CHIP_ERROR_CERT_EXPIRED (time), and the
// decoding errors of DecodeChipCert.
struct ValidatedChain {
    NodeId nodeId = kUndefinedNodeId;
    uint64_t fabricId = 0;
    Crypto::P256PublicKey rootPublicKey;
    Crypto::P256PublicKey nocPublicKey;
};
CHIP_ERROR ValidateChipOperationalChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac,
                                        uint32_t currentTime, ValidatedChain& out);

// A trusted root on its own: RCAC profile, self-issued and self-signed.
CHIP_ERROR ValidateChipRCAC(ByteSpan rcac);

// Compressed fabric id: HKDF-SHA256 over the root public key (without its 0x04 prefix), salted
// with the fabric id (big-endian), info "CompressedFabric", 8 bytes.
CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      uint64_t& compressedFabricId);

// A node id an operational certificate may carry (not 0, not a group, temporary or reserved id).
bool IsOperationalNodeId(NodeId nodeId);

}  // namespace chip::Credentials
