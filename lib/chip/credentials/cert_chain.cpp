// Validation of operational certificate chains and the identifiers derived from them.
#include <algorithm>

#include "chip/credentials/chip_cert.h"

namespace chip::Credentials {

namespace {

// Inclusive bounds for IsOperationalNodeId; 0 (kUndefinedNodeId) lies below the range.
constexpr NodeId kMinOperationalNodeId = 0x0000'0000'0000'0001ULL;
constexpr NodeId kMaxOperationalNodeId = 0xFFFF'FFEF'FFFF'FFFFULL;

// Passes when currentTime is in [notBeforeTime, notAfterTime], where notAfterTime 0 means no upper
// bound; a time before notBeforeTime is also reported as CHIP_ERROR_CERT_EXPIRED. Example:
// notBefore 100, notAfter 200: 100 and 200 pass, 99 and 201 fail.
CHIP_ERROR CheckValidity(const ChipCertificateData& cert, uint32_t currentTime) {
    // A time of 0 passes any certificate, so callers without a known time skip every period check.
    if (currentTime == 0) {
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(currentTime >= cert.notBeforeTime, CHIP_ERROR_CERT_EXPIRED);
    VerifyOrReturnError(cert.notAfterTime == 0 || currentTime <= cert.notAfterTime,
                        CHIP_ERROR_CERT_EXPIRED);
    return CHIP_NO_ERROR;
}

// Role-specific profile: what each of RCAC, ICAC and NOC must and must not carry.
CHIP_ERROR CheckProfile(const ChipCertificateData& cert, CertType expected) {
    VerifyOrReturnError(cert.GetCertType() == expected, CHIP_ERROR_WRONG_CERT_DN);
    // All four of these extensions are required for every role, including the root.
    VerifyOrReturnError(
        cert.Has(CertExtension::kBasicConstraints) && cert.Has(CertExtension::kKeyUsage) &&
            cert.Has(CertExtension::kSubjectKeyId) && cert.Has(CertExtension::kAuthorityKeyId),
        CHIP_ERROR_CERT_NOT_TRUSTED);
    // A NOC must be an end entity that signs, must not sign certificates or CRLs, and must list
    // both client and server authentication purposes.
    if (expected == CertType::kNode) {
        VerifyOrReturnError(!cert.isCA, CHIP_ERROR_CERT_NOT_TRUSTED);
        VerifyOrReturnError((cert.keyUsage & kDigitalSignature) != 0 &&
                                (cert.keyUsage & (kKeyCertSign | kCRLSign)) == 0,
                            CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
        VerifyOrReturnError(cert.HasKeyPurpose(kClientAuth) && cert.HasKeyPurpose(kServerAuth),
                            CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
        return CHIP_NO_ERROR;
    }
    // RCAC and ICAC must be CAs with key-certificate signing and carry no extended key usage at
    // all.
    VerifyOrReturnError(cert.isCA, CHIP_ERROR_CERT_NOT_TRUSTED);
    VerifyOrReturnError((cert.keyUsage & kKeyCertSign) != 0, CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    VerifyOrReturnError(!cert.Has(CertExtension::kExtendedKeyUsage),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    return CHIP_NO_ERROR;
}

// `child` issued by `issuer`: names, key identifiers and the signature agree.
CHIP_ERROR CheckIssuedBy(const ChipCertificateData& child, const ChipCertificateData& issuer) {
    // Equality is ChipDN::operator==, so attribute order and the PrintableString flag must match,
    // not only the values.
    VerifyOrReturnError(child.issuerDN == issuer.subjectDN, CHIP_ERROR_CERT_NOT_TRUSTED);
    VerifyOrReturnError(std::ranges::equal(child.authorityKeyId, issuer.subjectKeyId),
                        CHIP_ERROR_CERT_NOT_TRUSTED);
    // Verifies against tbsHash, which DecodeChipCert computed from the child's re-encoded DER TBS;
    // the result is returned unchanged.
    return issuer.publicKey.ECDSA_validate_hash_signature(child.tbsHash, sizeof(child.tbsHash),
                                                          child.signature);
}

// A fabric id in a CA certificate binds the chain to that fabric.
CHIP_ERROR CheckFabric(const ChipCertificateData& cert, uint64_t fabricId) {
    uint64_t value = 0;
    // A certificate without a fabric id attribute passes; only a present, differing one fails.
    if (cert.subjectDN.GetMatterAttribute(ChipDNAttrType::kMatterFabricId, value)) {
        VerifyOrReturnError(value == fabricId, CHIP_ERROR_WRONG_CERT_DN);
    }
    return CHIP_NO_ERROR;
}

}  // namespace

bool IsOperationalNodeId(NodeId nodeId) {
    return nodeId >= kMinOperationalNodeId && nodeId <= kMaxOperationalNodeId;
}

CHIP_ERROR ValidateChipRCAC(ByteSpan rcac) {
    ChipCertificateData root;
    ReturnErrorOnFailure(DecodeChipCert(rcac, root));
    ReturnErrorOnFailure(CheckProfile(root, CertType::kRoot));
    // Self-issued: issuer and subject names are equal; the next line verifies the root's signature
    // with its own key.
    VerifyOrReturnError(root.issuerDN == root.subjectDN, CHIP_ERROR_CERT_NOT_TRUSTED);
    return CheckIssuedBy(root, root);
}

CHIP_ERROR ValidateChipOperationalChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac,
                                        uint32_t currentTime, ValidatedChain& out) {
    ChipCertificateData root;
    ChipCertificateData intermediate;
    ChipCertificateData node;
    // All certificates are decoded before any check, so malformed input reports a decoding error
    // before any trust error.
    ReturnErrorOnFailure(DecodeChipCert(rcac, root));
    ReturnErrorOnFailure(DecodeChipCert(noc, node));
    const bool hasIcac = !icac.empty();
    if (hasIcac) {
        ReturnErrorOnFailure(DecodeChipCert(icac, intermediate));
    }

    // Decodes rcac once more to run the standalone root checks.
    ReturnErrorOnFailure(ValidateChipRCAC(rcac));
    ReturnErrorOnFailure(CheckProfile(node, CertType::kNode));
    if (hasIcac) {
        ReturnErrorOnFailure(CheckProfile(intermediate, CertType::kICA));
        // A root path length of 0 forbids a CA beneath it, so an ICAC under such a root fails.
        VerifyOrReturnError(!root.hasPathLenConstraint || root.pathLenConstraint >= 1,
                            CHIP_ERROR_CERT_PATH_LEN_CONSTRAINT_EXCEEDED);
        ReturnErrorOnFailure(CheckIssuedBy(intermediate, root));
        ReturnErrorOnFailure(CheckIssuedBy(node, intermediate));
    } else {
        ReturnErrorOnFailure(CheckIssuedBy(node, root));
    }

    NodeId nodeId = kUndefinedNodeId;
    uint64_t fabricId = 0;
    ReturnErrorOnFailure(ExtractNodeIdFabricIdFromOpCert(node, nodeId, fabricId));
    // Example: a NOC whose node id is 0, or whose fabric id is 0, fails here.
    VerifyOrReturnError(IsOperationalNodeId(nodeId) && fabricId != 0, CHIP_ERROR_WRONG_CERT_DN);
    ReturnErrorOnFailure(CheckFabric(root, fabricId));
    if (hasIcac) {
        ReturnErrorOnFailure(CheckFabric(intermediate, fabricId));
        ReturnErrorOnFailure(CheckValidity(intermediate, currentTime));
    }
    // Periods are checked last, so a chain that is both expired and wrongly signed reports the
    // signature or linkage failure.
    ReturnErrorOnFailure(CheckValidity(root, currentTime));
    ReturnErrorOnFailure(CheckValidity(node, currentTime));

    // out is written only after every check passed; on failure it keeps its earlier contents.
    out.nodeId = nodeId;
    out.fabricId = fabricId;
    out.rootPublicKey = root.publicKey;
    out.nocPublicKey = node.publicKey;
    return CHIP_NO_ERROR;
}

CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      uint64_t& compressedFabricId) {
    uint8_t salt[8];
    for (size_t i = 0; i < sizeof(salt); ++i) {
        // Big-endian: i = 0 takes bits 63..56. Example: 0x0102030405060708 gives salt bytes 01 02
        // 03 04 05 06 07 08.
        salt[i] = static_cast<uint8_t>(fabricId >> (56 - 8 * i));
    }
    static constexpr uint8_t kInfo[] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's',
                                        'e', 'd', 'F', 'a', 'b', 'r', 'i', 'c'};
    uint8_t output[8];
    // subspan(1) drops the key's first byte, its 0x04 prefix, before keying HKDF.
    ReturnErrorOnFailure(Crypto::HKDF_SHA256(rootPublicKey.Span().subspan(1), salt, kInfo, output));
    compressedFabricId = 0;
    // Folds the 8 output bytes big-endian: output[0] becomes the most significant byte.
    for (uint8_t byte : output) {
        compressedFabricId = (compressedFabricId << 8) | byte;
    }
    return CHIP_NO_ERROR;
}

}  // namespace chip::Credentials
