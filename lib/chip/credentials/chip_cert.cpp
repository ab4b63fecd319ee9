/*
 * Converts Matter certificates between the TLV form and the decoded ChipCertificateData that the
 * DER encoders and chain checks use. Decoding walks the TLV structure field by field in fixed tag
 * order, rejecting anything outside the profile, then re-encodes the TBS part as DER and hashes it
 * into tbsHash for later signature checks. Extensions are recorded in arrival order in
 * `extensions`, with future extensions stored in turn in `futureExtensions`. The encoder replays
 * that list, consuming future extensions by a running index, so decode then encode keeps the same
 * order. Decoded spans refer to the input buffer, which must outlive the data.
 */
#include "chip/credentials/chip_cert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "chip/core/tlv_reader.h"
#include "chip/core/tlv_writer.h"

namespace chip::Credentials {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

namespace {

// Context tags of the top-level structure, in the only order DecodeChipCertFields accepts and
// EncodeChipCert writes.
enum CertTag : uint8_t {
    kTagSerialNumber = 1,
    kTagSignatureAlgorithm = 2,
    kTagIssuer = 3,
    kTagNotBefore = 4,
    kTagNotAfter = 5,
    kTagSubject = 6,
    kTagPublicKeyAlgorithm = 7,
    kTagEllipticCurve = 8,
    kTagPublicKey = 9,
    kTagExtensions = 10,
    kTagSignature = 11,
};
enum BasicConstraintsTag : uint8_t { kTagIsCA = 1, kTagPathLen = 2 };

// Each algorithm field has exactly one permitted value; ExpectSmallEnum rejects any other, and the
// encoder writes these constants back.
constexpr uint8_t kEcdsaWithSha256 = 1;
constexpr uint8_t kEcPublicKey = 1;
constexpr uint8_t kPrime256v1 = 1;
// The high bit of a DN attribute tag marks a PrintableString; the low seven bits give the type.
// Example: tag 0x81 is a PrintableString common name (type 1).
constexpr uint8_t kPrintableStringFlag = 0x80;
// Union of the nine KeyUsageFlags bits 0x0001 through 0x0100; a key usage with any other bit is
// rejected.
constexpr uint16_t kKnownKeyUsageBits = 0x01FF;

// The next element must carry context tag `tag`.
CHIP_ERROR NextWithTag(TLVReader& reader, uint8_t tag) {
    return reader.Next(ContextTag(tag));
}

// Non-context tags yield 0, which every caller rejects, since DN types, extension kinds and
// kTagPathLen all start at 1 or above.
uint8_t ContextTagNumber(const TLVReader& reader) {
    const TLV::Tag tag = reader.GetTag();
    return tag.IsContext() ? static_cast<uint8_t>(tag.Number()) : 0;
}

// Expects the reader on a TLV list and replaces dn with its elements, one RDN each, at least one
// and at most kMaxChipDNAttributes. Matter attributes are integers; standard ones are strings of 1
// to kMaxDNStringLength characters whose spans refer to the reader's buffer.
CHIP_ERROR DecodeDN(TLVReader& reader, ChipDN& dn) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    dn = ChipDN();
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // Checked before rdn[count] is written, so a sixth attribute returns an error instead of
        // running past the array.
        VerifyOrReturnError(dn.count < kMaxChipDNAttributes, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        const uint8_t number = ContextTagNumber(reader);
        const bool printable = (number & kPrintableStringFlag) != 0;
        // Example: tag 0x91 gives type 17 (kMatterNodeId) with the printable flag set, which the
        // Matter branch below rejects.
        const uint8_t type = number & static_cast<uint8_t>(~kPrintableStringFlag);
        VerifyOrReturnError(type >= static_cast<uint8_t>(ChipDNAttrType::kCommonName) &&
                                type <= static_cast<uint8_t>(ChipDNAttrType::kMatterCASEAuthTag),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ChipRDN& rdn = dn.rdn[dn.count];
        rdn.type = static_cast<ChipDNAttrType>(type);
        rdn.printableString = printable;
        if (rdn.IsMatterAttribute()) {
            VerifyOrReturnError(!printable, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            ReturnErrorOnFailure(reader.Get(rdn.value));
            if (rdn.type == ChipDNAttrType::kMatterCASEAuthTag) {
                // A CASE authenticated tag must fit in 32 bits, although value holds 64.
                VerifyOrReturnError(rdn.value <= UINT32_MAX, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            }
        } else {
            ReturnErrorOnFailure(reader.Get(rdn.text));
            VerifyOrReturnError(!rdn.text.empty() && rdn.text.size() <= kMaxDNStringLength,
                                CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        }
        ++dn.count;
    }
    // The loop ends only when Next fails; END_OF_TLV means the list was read whole, and any other
    // error is passed through.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    VerifyOrReturnError(dn.count > 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return reader.ExitContainer(outer);
}

// Accepts a structure holding isCA (tag 1) and optionally pathLen (tag 2), in that order and
// nothing else; hasPathLenConstraint is set only when pathLen is present.
CHIP_ERROR DecodeBasicConstraints(TLVReader& reader, ChipCertificateData& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(NextWithTag(reader, kTagIsCA));
    ReturnErrorOnFailure(reader.Get(out.isCA));
    // END_OF_TLV here means isCA was the only member.
    CHIP_ERROR err = reader.Next();
    if (err == CHIP_NO_ERROR) {
        VerifyOrReturnError(ContextTagNumber(reader) == kTagPathLen,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        // A path length only makes sense for a CA.
        VerifyOrReturnError(out.isCA, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ReturnErrorOnFailure(reader.Get(out.pathLenConstraint));
        out.hasPathLenConstraint = true;
        err = reader.Next();
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return reader.ExitContainer(outer);
}

// Each array entry is a purpose number 1..kMaxKeyPurposes, stored as the flag 1 << (purpose - 1)
// in array order; duplicates and an empty array are errors.
CHIP_ERROR DecodeExtendedKeyUsage(TLVReader& reader, ChipCertificateData& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        uint8_t purpose = 0;
        ReturnErrorOnFailure(reader.Get(purpose));
        VerifyOrReturnError(purpose >= 1 && purpose <= kMaxKeyPurposes,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        // Example: purpose 2 gives flag 0x02, kClientAuth; purpose 1 gives 0x01, kServerAuth.
        const auto flag = static_cast<uint8_t>(1U << (purpose - 1));
        VerifyOrReturnError(out.keyPurposeCount < kMaxKeyPurposes &&
                                !out.HasKeyPurpose(static_cast<KeyPurposeFlags>(flag)),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        out.keyPurposes[out.keyPurposeCount++] = flag;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    VerifyOrReturnError(out.keyPurposeCount > 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return reader.ExitContainer(outer);
}

CHIP_ERROR DecodeKeyId(TLVReader& reader, ByteSpan& out) {
    ReturnErrorOnFailure(reader.Get(out));
    // Key identifiers must be exactly kKeyIdentifierLength (20) bytes; chain validation compares
    // them bytewise.
    VerifyOrReturnError(out.size() == kKeyIdentifierLength, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DecodeExtension(TLVReader& reader, CertExtension kind, ChipCertificateData& out) {
    switch (kind) {
        case CertExtension::kBasicConstraints:
            return DecodeBasicConstraints(reader, out);
        case CertExtension::kKeyUsage:
            // Must be nonzero and use only known bits. Example: 0x0021 passes and 0x0200 fails.
            ReturnErrorOnFailure(reader.Get(out.keyUsage));
            VerifyOrReturnError(out.keyUsage != 0 && (out.keyUsage & ~kKnownKeyUsageBits) == 0,
                                CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            return CHIP_NO_ERROR;
        case CertExtension::kExtendedKeyUsage:
            return DecodeExtendedKeyUsage(reader, out);
        case CertExtension::kSubjectKeyId:
            return DecodeKeyId(reader, out.subjectKeyId);
        case CertExtension::kAuthorityKeyId:
            return DecodeKeyId(reader, out.authorityKeyId);
        case CertExtension::kFutureExtension:
            // At most kMaxFutureExtensions. The count grows only after ValidateFutureExtension
            // accepts the stored span, so a rejected one is never counted.
            VerifyOrReturnError(out.futureExtensionCount < kMaxFutureExtensions,
                                CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            ReturnErrorOnFailure(reader.Get(out.futureExtensions[out.futureExtensionCount]));
            ReturnErrorOnFailure(
                ValidateFutureExtension(out.futureExtensions[out.futureExtensionCount]));
            ++out.futureExtensionCount;
            return CHIP_NO_ERROR;
    }
    // Not reached from DecodeExtensions, which admits only kinds 1 through 6.
    return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
}

// Expects a TLV list. Each element's context tag names its kind, which is appended to `extensions`
// after its content decodes, keeping arrival order for the DER form. An empty list is accepted
// here; CheckProfile is what requires the four standard kinds.
CHIP_ERROR DecodeExtensions(TLVReader& reader, ChipCertificateData& out) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const uint8_t number = ContextTagNumber(reader);
        VerifyOrReturnError(number >= static_cast<uint8_t>(CertExtension::kBasicConstraints) &&
                                number <= static_cast<uint8_t>(CertExtension::kFutureExtension),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        const auto kind = static_cast<CertExtension>(number);
        // Each standard extension at most once.
        VerifyOrReturnError(kind == CertExtension::kFutureExtension || !out.Has(kind),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        VerifyOrReturnError(out.extensionCount < kMaxCertExtensions,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ReturnErrorOnFailure(DecodeExtension(reader, kind, out));
        out.extensions[out.extensionCount++] = kind;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Reads the element with context tag `tag` as an 8-bit integer and requires it to equal
// `expected`.
CHIP_ERROR ExpectSmallEnum(TLVReader& reader, uint8_t tag, uint8_t expected) {
    ReturnErrorOnFailure(NextWithTag(reader, tag));
    uint8_t value = 0;
    ReturnErrorOnFailure(reader.Get(value));
    VerifyOrReturnError(value == expected, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// Reads the eleven top-level fields in tag order 1..11; a missing or out-of-order field fails at
// NextWithTag. On error, `out` keeps whatever fields were set so far.
CHIP_ERROR DecodeChipCertFields(TLVReader& reader, ChipCertificateData& out) {
    ReturnErrorOnFailure(NextWithTag(reader, kTagSerialNumber));
    ReturnErrorOnFailure(reader.Get(out.serialNumber));
    // Serial number: 1 to kMaxCertificateSerialNumberLength bytes, kept as a span into the input.
    VerifyOrReturnError(
        !out.serialNumber.empty() && out.serialNumber.size() <= kMaxCertificateSerialNumberLength,
        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(ExpectSmallEnum(reader, kTagSignatureAlgorithm, kEcdsaWithSha256));
    ReturnErrorOnFailure(NextWithTag(reader, kTagIssuer));
    ReturnErrorOnFailure(DecodeDN(reader, out.issuerDN));
    ReturnErrorOnFailure(NextWithTag(reader, kTagNotBefore));
    ReturnErrorOnFailure(reader.Get(out.notBeforeTime));
    ReturnErrorOnFailure(NextWithTag(reader, kTagNotAfter));
    ReturnErrorOnFailure(reader.Get(out.notAfterTime));
    // notAfterTime 0 means no expiration; otherwise it may not precede notBeforeTime. Example:
    // notBefore 500 with notAfter 400 fails.
    VerifyOrReturnError(out.notAfterTime == 0 || out.notAfterTime >= out.notBeforeTime,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(NextWithTag(reader, kTagSubject));
    ReturnErrorOnFailure(DecodeDN(reader, out.subjectDN));
    ReturnErrorOnFailure(ExpectSmallEnum(reader, kTagPublicKeyAlgorithm, kEcPublicKey));
    ReturnErrorOnFailure(ExpectSmallEnum(reader, kTagEllipticCurve, kPrime256v1));
    ReturnErrorOnFailure(NextWithTag(reader, kTagPublicKey));
    ByteSpan key;
    ReturnErrorOnFailure(reader.Get(key));
    // Only an uncompressed point of the full P-256 public key length, with leading byte 0x04, is
    // accepted.
    VerifyOrReturnError(key.size() == Crypto::kP256_PublicKey_Length && key[0] == 0x04,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    out.publicKey = Crypto::P256PublicKey(key.first<Crypto::kP256_PublicKey_Length>());
    ReturnErrorOnFailure(NextWithTag(reader, kTagExtensions));
    ReturnErrorOnFailure(DecodeExtensions(reader, out));
    ReturnErrorOnFailure(NextWithTag(reader, kTagSignature));
    ByteSpan signature;
    ReturnErrorOnFailure(reader.Get(signature));
    VerifyOrReturnError(signature.size() == Crypto::kP256_ECDSA_Signature_Length_Raw,
                        CHIP_ERROR_INVALID_SIGNATURE);
    // The size check above makes this copy exactly the raw signature length, which SetLength then
    // records.
    std::memcpy(out.signature.Bytes(), signature.data(), signature.size());
    return out.signature.SetLength(signature.size());
}

// Writes dn as a context-tagged list. It reapplies the PrintableString flag to standard
// attributes' tag numbers, so DecodeDN reads back the same RDNs.
CHIP_ERROR EncodeDN(TLVWriter& writer, uint8_t tag, const ChipDN& dn) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(tag), TLV::kTLVType_List, outer));
    for (uint8_t i = 0; i < dn.count; ++i) {
        const ChipRDN& rdn = dn.rdn[i];
        auto number = static_cast<uint8_t>(rdn.type);
        if (rdn.IsMatterAttribute()) {
            ReturnErrorOnFailure(writer.Put(ContextTag(number), rdn.value));
        } else {
            if (rdn.printableString) {
                number = static_cast<uint8_t>(number | kPrintableStringFlag);
            }
            ReturnErrorOnFailure(writer.Put(ContextTag(number), rdn.text));
        }
    }
    return writer.EndContainer(outer);
}

// Writes one extension in the shape its decoder reads. futureIndex is shared across calls from
// EncodeChipCert, so the n-th kFutureExtension entry in `extensions` writes futureExtensions[n].
CHIP_ERROR EncodeExtension(TLVWriter& writer, const ChipCertificateData& data, CertExtension kind,
                           uint8_t& futureIndex) {
    const auto tag = ContextTag(static_cast<uint8_t>(kind));
    TLVType outer;
    switch (kind) {
        case CertExtension::kBasicConstraints:
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.PutBoolean(ContextTag(kTagIsCA), data.isCA));
            if (data.hasPathLenConstraint) {
                ReturnErrorOnFailure(writer.Put(ContextTag(kTagPathLen), data.pathLenConstraint));
            }
            return writer.EndContainer(outer);
        case CertExtension::kKeyUsage:
            return writer.Put(tag, data.keyUsage);
        case CertExtension::kExtendedKeyUsage:
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
            for (uint8_t i = 0; i < data.keyPurposeCount; ++i) {
                // Inverts the decoder's 1 << (purpose - 1). Example: flag 0x02 has one trailing
                // zero, giving purpose 2.
                const auto purpose = static_cast<uint8_t>(
                    std::countr_zero(static_cast<unsigned>(data.keyPurposes[i])) + 1);
                ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), purpose));
            }
            return writer.EndContainer(outer);
        case CertExtension::kSubjectKeyId:
            return writer.Put(tag, data.subjectKeyId);
        case CertExtension::kAuthorityKeyId:
            return writer.Put(tag, data.authorityKeyId);
        case CertExtension::kFutureExtension:
            // Having more kFutureExtension entries than stored extensions is an argument error
            // rather than a read past the count.
            VerifyOrReturnError(futureIndex < data.futureExtensionCount,
                                CHIP_ERROR_INVALID_ARGUMENT);
            return writer.Put(tag, data.futureExtensions[futureIndex++]);
    }
    return CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// Compares attribute by attribute, in order: the same attributes in another order, or one text as
// PrintableString and the other not, compare unequal. Matter attributes compare by value, standard
// ones by text bytes.
bool ChipDN::operator==(const ChipDN& other) const {
    if (count != other.count) {
        return false;
    }
    for (uint8_t i = 0; i < count; ++i) {
        const ChipRDN& a = rdn[i];
        const ChipRDN& b = other.rdn[i];
        if (a.type != b.type || a.printableString != b.printableString) {
            return false;
        }
        if (a.IsMatterAttribute() ? a.value != b.value : !std::ranges::equal(a.text, b.text)) {
            return false;
        }
    }
    return true;
}

// Linear scan returning the first RDN whose type matches; value is left unchanged when none does.
bool ChipDN::GetMatterAttribute(ChipDNAttrType type, uint64_t& value) const {
    for (uint8_t i = 0; i < count; ++i) {
        if (rdn[i].type == type) {
            value = rdn[i].value;
            return true;
        }
    }
    return false;
}

// Linear search over the recorded extension kinds, up to extensionCount.
bool ChipCertificateData::Has(CertExtension extension) const {
    return std::find(extensions, extensions + extensionCount, extension) !=
           extensions + extensionCount;
}

bool ChipCertificateData::HasKeyPurpose(KeyPurposeFlags purpose) const {
    return std::find(keyPurposes, keyPurposes + keyPurposeCount, purpose) !=
           keyPurposes + keyPurposeCount;
}

// Returns the role named by the single identity attribute in the subject, or kNotSpecified when
// there is none. Standard, fabric id and CASE tag attributes are skipped.
CertType ChipCertificateData::GetCertType() const {
    CertType type = CertType::kNotSpecified;
    for (uint8_t i = 0; i < subjectDN.count; ++i) {
        CertType found = CertType::kNotSpecified;
        switch (subjectDN.rdn[i].type) {
            case ChipDNAttrType::kMatterNodeId:
                found = CertType::kNode;
                break;
            case ChipDNAttrType::kMatterICACId:
                found = CertType::kICA;
                break;
            case ChipDNAttrType::kMatterRCACId:
                found = CertType::kRoot;
                break;
            case ChipDNAttrType::kMatterFirmwareSigningId:
                found = CertType::kFirmwareSigning;
                break;
            default:
                continue;
        }
        // Two identities in one subject make it no valid Matter certificate.
        if (type != CertType::kNotSpecified) {
            return CertType::kNotSpecified;
        }
        type = found;
    }
    return type;
}

// Rejects input over kMaxCHIPCertLength. It decodes exactly one anonymous structure, with nothing
// after the signature inside it and nothing after it, then encodes the TBS part as DER and hashes
// it into tbsHash. out is reset first, so fields from its earlier contents never remain.
CHIP_ERROR DecodeChipCert(ByteSpan chipCert, ChipCertificateData& out) {
    VerifyOrReturnError(chipCert.size() <= kMaxCHIPCertLength, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    out = ChipCertificateData();
    TLVReader reader;
    reader.Init(chipCert);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(DecodeChipCertFields(reader, out));
    VerifyOrReturnError(reader.Next() == CHIP_ERROR_END_OF_TLV, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    VerifyOrReturnError(reader.Next() == CHIP_ERROR_END_OF_TLV, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);

    // The TBS bytes are rebuilt from the decoded fields into a stack buffer of kMaxDERCertLength;
    // only their hash is kept.
    uint8_t tbs[kMaxDERCertLength];
    size_t tbsLength = 0;
    ReturnErrorOnFailure(EncodeTbsDer(out, tbs, tbsLength));
    return Crypto::Hash_SHA256(ByteSpan(tbs, tbsLength), out.tbsHash);
}

// Writes the fields in the order DecodeChipCertFields reads them, with the fixed algorithm
// constants and extensions in `extensions` order; written is set only on success.
CHIP_ERROR EncodeChipCert(const ChipCertificateData& data, MutableByteSpan out, size_t& written) {
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLVType outer;
    ReturnErrorOnFailure(
        writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagSerialNumber), data.serialNumber));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagSignatureAlgorithm), kEcdsaWithSha256));
    ReturnErrorOnFailure(EncodeDN(writer, kTagIssuer, data.issuerDN));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagNotBefore), data.notBeforeTime));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagNotAfter), data.notAfterTime));
    ReturnErrorOnFailure(EncodeDN(writer, kTagSubject, data.subjectDN));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagPublicKeyAlgorithm), kEcPublicKey));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagEllipticCurve), kPrime256v1));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagPublicKey), data.publicKey.Span()));
    TLVType extensions;
    ReturnErrorOnFailure(
        writer.StartContainer(ContextTag(kTagExtensions), TLV::kTLVType_List, extensions));
    uint8_t futureIndex = 0;
    for (uint8_t i = 0; i < data.extensionCount; ++i) {
        ReturnErrorOnFailure(EncodeExtension(writer, data, data.extensions[i], futureIndex));
    }
    ReturnErrorOnFailure(writer.EndContainer(extensions));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTagSignature), data.signature.Span()));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    written = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// Encodes the TBS DER, signs those bytes into data.signature and hashes the same bytes into
// tbsHash, leaving data as DecodeChipCert would. The signature must exist before EncodeChipCert
// runs, because the TLV form carries it.
CHIP_ERROR IssueChipCert(ChipCertificateData& data, const Crypto::P256Keypair& issuerKey,
                         MutableByteSpan out, size_t& written) {
    uint8_t tbs[kMaxDERCertLength];
    size_t tbsLength = 0;
    ReturnErrorOnFailure(EncodeTbsDer(data, tbs, tbsLength));
    ReturnErrorOnFailure(issuerKey.ECDSA_sign_msg(tbs, tbsLength, data.signature));
    ReturnErrorOnFailure(Crypto::Hash_SHA256(ByteSpan(tbs, tbsLength), data.tbsHash));
    return EncodeChipCert(data, out, written);
}

CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan chipCert, MutableByteSpan x509Cert, size_t& written) {
    ChipCertificateData data;
    // A full decode comes first, so only profile-conforming certificates are converted; data's
    // spans refer to chipCert, which lives through the call.
    ReturnErrorOnFailure(DecodeChipCert(chipCert, data));
    return EncodeX509Cert(data, x509Cert, written);
}

CHIP_ERROR ConvertX509CertToChipCert(ByteSpan x509Cert, MutableByteSpan chipCert, size_t& written) {
    ChipCertificateData data;
    // The DER input is decoded into data before any TLV is written, so a failed decode leaves the
    // output length unset.
    ReturnErrorOnFailure(DecodeX509Cert(x509Cert, data));
    return EncodeChipCert(data, chipCert, written);
}

CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan chipCert, Crypto::P256PublicKey& publicKey) {
    ChipCertificateData data;
    // A full decode, including the TBS hash, runs just to read the key, so malformed certificates
    // fail here too.
    ReturnErrorOnFailure(DecodeChipCert(chipCert, data));
    publicKey = data.publicKey;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(const ChipCertificateData& noc, NodeId& nodeId,
                                           uint64_t& fabricId) {
    // The subject must name exactly one identity, a node id, and carry both node id and fabric id
    // attributes; either one missing gives CHIP_ERROR_WRONG_CERT_DN.
    VerifyOrReturnError(noc.GetCertType() == CertType::kNode, CHIP_ERROR_WRONG_CERT_DN);
    VerifyOrReturnError(
        noc.subjectDN.GetMatterAttribute(ChipDNAttrType::kMatterNodeId, nodeId) &&
            noc.subjectDN.GetMatterAttribute(ChipDNAttrType::kMatterFabricId, fabricId),
        CHIP_ERROR_WRONG_CERT_DN);
    return CHIP_NO_ERROR;
}

}  // namespace chip::Credentials
