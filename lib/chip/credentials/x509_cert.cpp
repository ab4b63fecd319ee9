// The X.509 DER form of Matter certificates.
#include <algorithm>
#include <bit>
#include <cstring>

#include "chip/credentials/chip_cert.h"
#include "chip/crypto/asn1.h"

namespace chip::Credentials {

using ASN1::DerElement;
using ASN1::DerReader;
using ASN1::DerWriter;

namespace {

// Converts ChipCertificateData to and from X.509 DER for P-256 ECDSA-with-SHA256 certificates.
// Encoding writes the fields in a fixed order through DerWriter, using the time, name and
// extension helpers. Decoding reads them back with DerReader and accepts only that same narrow
// shape. It then re-encodes the TBS and requires the exact original bytes, so the decoded data
// always reproduces the signed bytes. Parsers fill one ChipCertificateData that must start zeroed,
// because they append to its counted arrays. The extensions array records the order in which
// extensions were seen, so the encoder can replay them.
constexpr uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
constexpr uint8_t kOidKeyPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
// Key purposes in KeyPurposeFlags bit order: serverAuth .1, clientAuth .2, codeSigning .3,
// emailProtection .4, timeStamping .8, OCSPSigning .9.
constexpr uint8_t kKeyPurposeOidLastArc[kMaxKeyPurposes] = {1, 2, 3, 4, 8, 9};

// DN attribute OIDs by ChipDNAttrType - 1.
constexpr size_t kMaxDnOidLength = 10;
// An OID held inline. Only the first length bytes of bytes are used: 3 for the short attribute
// OIDs and 10 for the longest.
struct DnOid {
    uint8_t length;
    uint8_t bytes[kMaxDnOidLength];
};
// The entry at index i is the OID for ChipDNAttrType value i + 1. OidOf and ParseAttribute both
// rely on that offset, so entries must stay in enum order.
constexpr DnOid kDnOids[] = {
    {3, {0x55, 0x04, 0x03}},                                             // commonName
    {3, {0x55, 0x04, 0x04}},                                             // surname
    {3, {0x55, 0x04, 0x05}},                                             // serialNumber
    {3, {0x55, 0x04, 0x06}},                                             // countryName
    {3, {0x55, 0x04, 0x07}},                                             // localityName
    {3, {0x55, 0x04, 0x08}},                                             // stateOrProvinceName
    {3, {0x55, 0x04, 0x0A}},                                             // organizationName
    {3, {0x55, 0x04, 0x0B}},                                             // organizationalUnitName
    {3, {0x55, 0x04, 0x0C}},                                             // title
    {3, {0x55, 0x04, 0x29}},                                             // name
    {3, {0x55, 0x04, 0x2A}},                                             // givenName
    {3, {0x55, 0x04, 0x2B}},                                             // initials
    {3, {0x55, 0x04, 0x2C}},                                             // generationQualifier
    {3, {0x55, 0x04, 0x2E}},                                             // dnQualifier
    {3, {0x55, 0x04, 0x41}},                                             // pseudonym
    {10, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}},  // domainComponent
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x01}},  // matter-node-id
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x02}},  // firmware-signing-id
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x03}},  // matter-icac-id
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x04}},  // matter-rcac-id
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x05}},  // matter-fabric-id
    {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, 0x06}},  // matter-noc-cat
};

// The caller must pass a type between 1 and the number of kDnOids entries, because the index is
// type - 1 and is not range-checked here.
ByteSpan OidOf(ChipDNAttrType type) {
    const DnOid& oid = kDnOids[static_cast<size_t>(type) - 1];
    return ByteSpan(oid.bytes, oid.length);
}

// This is only called for Matter attributes. A CASE auth tag is written as 8 hex digits and every
// other Matter attribute as 16, e.g. node id 0x1234 becomes "0000000000001234".
size_t HexDigitsOf(ChipDNAttrType type) {
    return type == ChipDNAttrType::kMatterCASEAuthTag ? 8 : 16;
}

ByteSpan AsBytes(CharSpan text) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

CharSpan AsChars(ByteSpan bytes) {
    return CharSpan(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// --- time: seconds since 2000-01-01 <-> calendar (proleptic Gregorian, UTC) ---

constexpr uint32_t kSecondsPerDay = 86400;
constexpr int64_t kDaysFrom1970To2000 = 10957;

// hour, minute and second are left at zero by CivilFromDays and filled in by PutTime.
struct CalendarTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 <-> civil date (the well-known era-based algorithm).
CalendarTime CivilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day, 0, 0, 0};
}

// Inverse of CivilFromDays. Counting January and February as the end of the previous March-based
// year keeps the leap day at the end of that year, so the day-of-year formula needs no leap-year
// test.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// month must already be in 1..12, because it indexes kDays directly. ParseTime tests the month
// range before calling this, relying on && short-circuiting.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Writes exactly digits characters, right to left, and drops any higher digits without a
// terminator. For example, 2049 with 2 digits writes "49".
void PutDigits(char* out, uint64_t value, size_t digits) {
    for (size_t i = digits; i-- > 0;) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Turns seconds since 2000-01-01 UTC into an X.509 time element. For example, 97445 is day 1 with
// 11045 seconds left over, giving 2000-01-02 03:04:05, which is written as UTCTime "000102030405Z"
// (13 bytes, pos + 11).
void PutTime(DerWriter& writer, uint32_t matterTime, bool isNotAfter) {
    char text[16];
    // Zero is allowed only for notAfter and means no expiry. It is written as the fixed 15-byte
    // GeneralizedTime, which ParseTime turns back into 0.
    if (isNotAfter && matterTime == 0) {
        constexpr char kNoExpiry[] = "99991231235959Z";
        writer.PutElement(ASN1::kGeneralizedTime,
                          ByteSpan(reinterpret_cast<const uint8_t*>(kNoExpiry), 15));
        return;
    }
    CalendarTime t = CivilFromDays(kDaysFrom1970To2000 + matterTime / kSecondsPerDay);
    const uint32_t secondOfDay = matterTime % kSecondsPerDay;
    t.hour = secondOfDay / 3600;
    t.minute = secondOfDay / 60 % 60;
    t.second = secondOfDay % 60;
    // UTCTime through 2049, GeneralizedTime after.
    const bool utc = t.year < 2050;
    size_t pos = 0;
    if (utc) {
        PutDigits(text, static_cast<uint64_t>(t.year % 100), 2);
        pos = 2;
    } else {
        PutDigits(text, static_cast<uint64_t>(t.year), 4);
        pos = 4;
    }
    PutDigits(text + pos, t.month, 2);
    PutDigits(text + pos + 2, t.day, 2);
    PutDigits(text + pos + 4, t.hour, 2);
    PutDigits(text + pos + 6, t.minute, 2);
    PutDigits(text + pos + 8, t.second, 2);
    // pos is 2 or 4, so the text is 13 or 15 bytes and always fits in the 16-byte buffer.
    text[pos + 10] = 'Z';
    writer.PutElement(utc ? ASN1::kUTCTime : ASN1::kGeneralizedTime,
                      ByteSpan(reinterpret_cast<const uint8_t*>(text), pos + 11));
}

// The caller must make sure offset + count is within text. ParseTime checks the total length
// before any read.
bool ReadDigits(ByteSpan text, size_t offset, size_t count, unsigned& out) {
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = text[offset + i];
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + (c - '0');
    }
    return true;
}

// Inverse of PutTime. The two-digit UTCTime year maps 50..99 to 1950..2049 and 00..49 to
// 2000..2049. A GeneralizedTime before 2050 is accepted here, but PutTime would write it as
// UTCTime, so DecodeX509Cert's re-encode comparison rejects it.
CHIP_ERROR ParseTime(const DerElement& element, bool isNotAfter, uint32_t& matterTime) {
    const ByteSpan text = element.value;
    size_t yearDigits = 0;
    if (element.tag == ASN1::kUTCTime) {
        yearDigits = 2;
    } else if (element.tag == ASN1::kGeneralizedTime) {
        yearDigits = 4;
    } else {
        return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    }
    // Only the form YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ is accepted, with no fractional seconds and
    // no offsets. This check also guarantees that every ReadDigits call below stays in bounds.
    VerifyOrReturnError(text.size() == yearDigits + 11 && text.back() == 'Z',
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    unsigned year, month, day, hour, minute, second;
    VerifyOrReturnError(
        ReadDigits(text, 0, yearDigits, year) && ReadDigits(text, yearDigits, 2, month) &&
            ReadDigits(text, yearDigits + 2, 2, day) && ReadDigits(text, yearDigits + 4, 2, hour) &&
            ReadDigits(text, yearDigits + 6, 2, minute) &&
            ReadDigits(text, yearDigits + 8, 2, second),
        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    if (yearDigits == 2) {
        year += year >= 50 ? 1900 : 2000;
    }
    if (isNotAfter && year == 9999 && month == 12 && day == 31 && hour == 23 && minute == 59 &&
        second == 59) {
        matterTime = 0;
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
                            hour < 24 && minute < 60 && second < 60,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // Worked example: "000102030405Z" gives 2000-01-02, which is 1 day after the epoch, so 86400 +
    // 10800 + 240 + 5 = 97445.
    const int64_t seconds =
        (DaysFromCivil(year, month, day) - kDaysFrom1970To2000) * kSecondsPerDay + hour * 3600 +
        minute * 60 + second;
    // Dates before 2000-01-01 are rejected, and so are dates past the range of a 32-bit seconds
    // count. UTCTime 1950..1999 therefore always fails here.
    VerifyOrReturnError(seconds >= 0 && seconds <= UINT32_MAX, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    matterTime = static_cast<uint32_t>(seconds);
    return CHIP_NO_ERROR;
}

// --- names ---

void PutName(DerWriter& writer, const ChipDN& dn) {
    // Each RDN becomes a SET holding one SEQUENCE of OID and value, which is the only shape
    // ParseName accepts.
    writer.StartConstructed(ASN1::kSequence);
    for (uint8_t i = 0; i < dn.count; ++i) {
        const ChipRDN& rdn = dn.rdn[i];
        writer.StartConstructed(ASN1::kSet);
        writer.StartConstructed(ASN1::kSequence);
        writer.PutElement(ASN1::kObjectId, OidOf(rdn.type));
        // Matter attributes hold a number, not text, and are written as uppercase hex in a
        // UTF8String. ParseHexValue accepts only uppercase, so the bytes read back are the bytes
        // written.
        if (rdn.IsMatterAttribute()) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            char text[16];
            const size_t digits = HexDigitsOf(rdn.type);
            for (size_t d = 0; d < digits; ++d) {
                // Takes nibbles from the most significant end of the 8- or 16-digit field. For
                // example, a CAT value of 0xABCD0001 gives "ABCD0001".
                text[d] = kHex[(rdn.value >> (4 * (digits - 1 - d))) & 0xF];
            }
            writer.PutElement(ASN1::kUTF8String,
                              ByteSpan(reinterpret_cast<const uint8_t*>(text), digits));
        } else if (rdn.type == ChipDNAttrType::kDomainComponent) {
            writer.PutElement(ASN1::kIA5String, AsBytes(rdn.text));
        } else {
            // The string type recorded by ParseAttribute is written back here, so PrintableString
            // and UTF8String values keep their original tag on re-encoding.
            writer.PutElement(rdn.printableString ? ASN1::kPrintableString : ASN1::kUTF8String,
                              AsBytes(rdn.text));
        }
        writer.EndConstructed();
        writer.EndConstructed();
    }
    writer.EndConstructed();
}

// The text must be exactly digits long and use only 0-9 and A-F. Lowercase hex is rejected, which
// keeps the field identical to what PutName writes. Sixteen digits fill the 64-bit value exactly,
// so nothing is lost to shifting.
CHIP_ERROR ParseHexValue(ByteSpan text, size_t digits, uint64_t& value) {
    VerifyOrReturnError(text.size() == digits, CHIP_ERROR_WRONG_CERT_DN);
    value = 0;
    for (uint8_t c : text) {
        unsigned nibble;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            return CHIP_ERROR_WRONG_CERT_DN;
        }
        value = (value << 4) | nibble;
    }
    return CHIP_NO_ERROR;
}

// Reads one AttributeTypeAndValue: exactly an OID and one value element, with nothing after them.
CHIP_ERROR ParseAttribute(ByteSpan attribute, ChipRDN& rdn) {
    DerReader reader(attribute);
    DerElement oid;
    DerElement value;
    ReturnErrorOnFailure(reader.Expect(ASN1::kObjectId, oid));
    ReturnErrorOnFailure(reader.Next(value));
    VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // OIDs must match a table entry byte for byte, both in length and content. Any attribute type
    // outside the table rejects the whole certificate.
    const auto* match = std::find_if(std::begin(kDnOids), std::end(kDnOids), [&](const DnOid& o) {
        return std::ranges::equal(ByteSpan(o.bytes, o.length), oid.value);
    });
    VerifyOrReturnError(match != std::end(kDnOids), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    rdn = ChipRDN();
    // Reverses OidOf's offset: table index 0 becomes type 1.
    rdn.type = static_cast<ChipDNAttrType>(match - std::begin(kDnOids) + 1);
    if (rdn.IsMatterAttribute()) {
        VerifyOrReturnError(value.tag == ASN1::kUTF8String, CHIP_ERROR_WRONG_CERT_DN);
        return ParseHexValue(value.value, HexDigitsOf(rdn.type), rdn.value);
    }
    // Text attributes must be 1..kMaxDNStringLength bytes. Matter attributes were handled above,
    // because their length rule is the exact hex digit count.
    VerifyOrReturnError(!value.value.empty() && value.value.size() <= kMaxDNStringLength,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    if (rdn.type == ChipDNAttrType::kDomainComponent) {
        VerifyOrReturnError(value.tag == ASN1::kIA5String, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    } else {
        VerifyOrReturnError(value.tag == ASN1::kUTF8String || value.tag == ASN1::kPrintableString,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        // Remembers the tag so PutName can write the same string type back.
        rdn.printableString = value.tag == ASN1::kPrintableString;
    }
    rdn.text = AsChars(value.value);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ParseName(const DerElement& name, ChipDN& dn) {
    dn = ChipDN();
    DerReader sets(name.value);
    DerElement set;
    CHIP_ERROR err;
    while ((err = sets.Expect(ASN1::kSet, set)) == CHIP_NO_ERROR) {
        // Checked before writing dn.rdn[dn.count], so at most kMaxChipDNAttributes entries are
        // ever written.
        VerifyOrReturnError(dn.count < kMaxChipDNAttributes, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        DerReader setReader(set.value);
        DerElement attribute;
        ReturnErrorOnFailure(setReader.Expect(ASN1::kSequence, attribute));
        // One attribute per RDN, as Matter certificates have them.
        VerifyOrReturnError(setReader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ReturnErrorOnFailure(ParseAttribute(attribute.value, dn.rdn[dn.count]));
        ++dn.count;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_INPUT && sets.AtEnd(),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // An empty name (a SEQUENCE with no RDNs) is rejected for both issuer and subject.
    VerifyOrReturnError(dn.count > 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// --- extensions ---

void StartExtension(DerWriter& writer, ByteSpan oid, bool critical) {
    // The critical flag is written only when true, as DER requires for a default FALSE. This
    // matches ParseExtension, which accepts the BOOLEAN only with value 0xFF.
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, oid);
    if (critical) {
        writer.PutBoolean(true);
    }
    // extnValue is opened as a constructed OCTET STRING, so the extension's inner DER is written
    // as its contents. EndExtension must be called once for each StartExtension, to close this
    // OCTET STRING and then the SEQUENCE.
    writer.StartConstructed(ASN1::kOctetString);
}

void EndExtension(DerWriter& writer) {
    writer.EndConstructed();
    writer.EndConstructed();
}

// Writes one extension of the given kind from data. futureIndex is shared across calls from
// EncodeTbsDer: the kth kFutureExtension entry in data.extensions writes futureExtensions[k], byte
// for byte as it was parsed.
void PutExtension(DerWriter& writer, const ChipCertificateData& data, CertExtension kind,
                  uint8_t& futureIndex) {
    switch (kind) {
        case CertExtension::kBasicConstraints:
            StartExtension(writer, ByteSpan(kOidBasicConstraints), true);
            writer.StartConstructed(ASN1::kSequence);
            // As in DER, isCA is written only when true, and pathLen only when present.
            // ParseBasicConstraints rejects a pathLen without isCA.
            if (data.isCA) {
                writer.PutBoolean(true);
            }
            if (data.hasPathLenConstraint) {
                writer.PutSmallInteger(data.pathLenConstraint);
            }
            writer.EndConstructed();
            EndExtension(writer);
            return;
        case CertExtension::kKeyUsage:
            StartExtension(writer, ByteSpan(kOidKeyUsage), true);
            writer.PutNamedBits(data.keyUsage);
            EndExtension(writer);
            return;
        case CertExtension::kExtendedKeyUsage:
            StartExtension(writer, ByteSpan(kOidExtendedKeyUsage), true);
            writer.StartConstructed(ASN1::kSequence);
            for (uint8_t i = 0; i < data.keyPurposeCount; ++i) {
                uint8_t oid[sizeof(kOidKeyPurposePrefix) + 1];
                std::memcpy(oid, kOidKeyPurposePrefix, sizeof(kOidKeyPurposePrefix));
                // Each keyPurposes entry is a single-bit flag, and its bit index selects the last
                // OID arc. For example, flag 0x10 has countr_zero 4 and gives arc 8. The flag must
                // lie below bit kMaxKeyPurposes.
                oid[sizeof(kOidKeyPurposePrefix)] = kKeyPurposeOidLastArc[std::countr_zero(
                    static_cast<unsigned>(data.keyPurposes[i]))];
                writer.PutElement(ASN1::kObjectId, ByteSpan(oid));
            }
            writer.EndConstructed();
            EndExtension(writer);
            return;
        case CertExtension::kSubjectKeyId:
            StartExtension(writer, ByteSpan(kOidSubjectKeyId), false);
            writer.PutElement(ASN1::kOctetString, data.subjectKeyId);
            EndExtension(writer);
            return;
        case CertExtension::kAuthorityKeyId:
            StartExtension(writer, ByteSpan(kOidAuthorityKeyId), false);
            writer.StartConstructed(ASN1::kSequence);
            writer.PutElement(ASN1::ContextPrimitive(0), data.authorityKeyId);
            writer.EndConstructed();
            EndExtension(writer);
            return;
        case CertExtension::kFutureExtension:
            // If the list names more future extensions than are stored, the extra entries write
            // nothing.
            if (futureIndex < data.futureExtensionCount) {
                writer.PutRaw(data.futureExtensions[futureIndex++]);
            }
            return;
    }
}

// Reads the BasicConstraints SEQUENCE. The cA BOOLEAN, if present, must come first. An empty
// SEQUENCE leaves isCA false and is accepted, because the first Next returns END_OF_INPUT.
CHIP_ERROR ParseBasicConstraints(ByteSpan value, ChipCertificateData& out) {
    DerReader outer(value);
    DerElement sequence;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, sequence));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader reader(sequence.value);
    DerElement element;
    CHIP_ERROR err = reader.Next(element);
    if (err == CHIP_NO_ERROR && element.tag == ASN1::kBoolean) {
        // DER leaves out a FALSE default.
        VerifyOrReturnError(element.value.size() == 1 && element.value[0] == 0xFF,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        out.isCA = true;
        err = reader.Next(element);
    }
    if (err == CHIP_NO_ERROR) {
        VerifyOrReturnError(element.tag == ASN1::kInteger && out.isCA &&
                                element.value.size() == 1 && element.value[0] < 0x80,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        out.hasPathLenConstraint = true;
        out.pathLenConstraint = element.value[0];
        err = reader.Next(element);
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_INPUT, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// Reads the KeyUsage BIT STRING. Byte 0 is the unused-bit count and is followed by one or two data
// bytes.
CHIP_ERROR ParseKeyUsage(ByteSpan value, ChipCertificateData& out) {
    DerReader reader(value);
    DerElement bits;
    ReturnErrorOnFailure(reader.Expect(ASN1::kBitString, bits));
    VerifyOrReturnError(
        reader.AtEnd() && bits.value.size() >= 2 && bits.value.size() <= 3 && bits.value[0] < 8,
        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    uint16_t usage = 0;
    // Named-bit order puts usage bit 0 in the most significant bit of the first data byte. For
    // example, data bytes 0x80 0x80 give usage 0x0101.
    for (size_t byte = 1; byte < bits.value.size(); ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (bits.value[byte] & (0x80U >> bit)) {
                usage = static_cast<uint16_t>(usage | (1U << ((byte - 1) * 8 + bit)));
            }
        }
    }
    // Only usage bits 0..8 are allowed, and at least one must be set.
    VerifyOrReturnError(usage != 0 && (usage & ~0x01FFU) == 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    out.keyUsage = usage;
    // Must be the minimal encoding, or the DER we write back would differ.
    uint8_t check[8];
    DerWriter writer{MutableByteSpan(check)};
    writer.PutNamedBits(usage);
    // The comparison covers the whole element, tag and length included, against what PutNamedBits
    // writes for this usage. Any other unused-bit count or extra trailing zero byte therefore
    // fails.
    VerifyOrReturnError(std::ranges::equal(ByteSpan(check, writer.Length()), bits.encoded),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// Reads the ExtendedKeyUsage SEQUENCE of OIDs and appends one flag per OID in order, so
// PutExtension writes them back in the same order.
CHIP_ERROR ParseExtendedKeyUsage(ByteSpan value, ChipCertificateData& out) {
    DerReader outer(value);
    DerElement sequence;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, sequence));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader reader(sequence.value);
    DerElement oid;
    CHIP_ERROR err;
    while ((err = reader.Expect(ASN1::kObjectId, oid)) == CHIP_NO_ERROR) {
        // Each OID must be the shared prefix plus exactly one more byte. Only that last byte
        // differs between the accepted key purposes.
        VerifyOrReturnError(oid.value.size() == sizeof(kOidKeyPurposePrefix) + 1 &&
                                std::ranges::equal(oid.value.first(sizeof(kOidKeyPurposePrefix)),
                                                   ByteSpan(kOidKeyPurposePrefix)),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        const auto* arc = std::find(std::begin(kKeyPurposeOidLastArc),
                                    std::end(kKeyPurposeOidLastArc), oid.value.back());
        VerifyOrReturnError(arc != std::end(kKeyPurposeOidLastArc),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        // The arc's index in kKeyPurposeOidLastArc is the flag bit. For example, arc 2 is at index
        // 1 and gives flag 0x02, which PutExtension maps back through countr_zero.
        const auto flag = static_cast<uint8_t>(1U << (arc - std::begin(kKeyPurposeOidLastArc)));
        // A repeated purpose is rejected, which, together with the count check, keeps keyPurposes
        // within kMaxKeyPurposes entries.
        VerifyOrReturnError(out.keyPurposeCount < kMaxKeyPurposes &&
                                !out.HasKeyPurpose(static_cast<KeyPurposeFlags>(flag)),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        out.keyPurposes[out.keyPurposeCount++] = flag;
    }
    // At least one purpose is required, and the SEQUENCE must hold only OIDs.
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_INPUT && reader.AtEnd() && out.keyPurposeCount > 0,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// tag selects the form. kSequence means an AuthorityKeyIdentifier holding only [0]; anything else
// means a bare OCTET STRING for SubjectKeyIdentifier. Either way, the identifier must be exactly
// kKeyIdentifierLength bytes.
CHIP_ERROR ParseKeyId(ByteSpan value, uint8_t tag, ByteSpan& out) {
    DerReader reader(value);
    DerElement element;
    if (tag == ASN1::kSequence) {
        // AuthorityKeyIdentifier ::= SEQUENCE { [0] keyIdentifier } (nothing else in Matter).
        DerElement sequence;
        ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, sequence));
        VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        DerReader inner(sequence.value);
        ReturnErrorOnFailure(inner.Expect(ASN1::ContextPrimitive(0), element));
        VerifyOrReturnError(inner.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    } else {
        ReturnErrorOnFailure(reader.Expect(ASN1::kOctetString, element));
        VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    }
    VerifyOrReturnError(element.value.size() == kKeyIdentifierLength,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    out = element.value;
    return CHIP_NO_ERROR;
}

// Parses one Extension SEQUENCE of OID, optional critical BOOLEAN TRUE, and OCTET STRING, then
// dispatches by OID. BasicConstraints, KeyUsage and ExtendedKeyUsage must be critical, and the two
// key identifiers must not be. These are the same choices PutExtension writes.
CHIP_ERROR ParseExtension(const DerElement& extension, ChipCertificateData& out) {
    DerReader reader(extension.value);
    DerElement oid;
    DerElement next;
    ReturnErrorOnFailure(reader.Expect(ASN1::kObjectId, oid));
    ReturnErrorOnFailure(reader.Next(next));
    bool critical = false;
    if (next.tag == ASN1::kBoolean) {
        VerifyOrReturnError(next.value.size() == 1 && next.value[0] == 0xFF,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        critical = true;
        ReturnErrorOnFailure(reader.Next(next));
    }
    VerifyOrReturnError(next.tag == ASN1::kOctetString && reader.AtEnd(),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    const ByteSpan value = next.value;
    CertExtension kind;
    CHIP_ERROR err;
    if (std::ranges::equal(oid.value, ByteSpan(kOidBasicConstraints))) {
        kind = CertExtension::kBasicConstraints;
        VerifyOrReturnError(critical, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        err = ParseBasicConstraints(value, out);
    } else if (std::ranges::equal(oid.value, ByteSpan(kOidKeyUsage))) {
        kind = CertExtension::kKeyUsage;
        VerifyOrReturnError(critical, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        err = ParseKeyUsage(value, out);
    } else if (std::ranges::equal(oid.value, ByteSpan(kOidExtendedKeyUsage))) {
        kind = CertExtension::kExtendedKeyUsage;
        VerifyOrReturnError(critical, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        err = ParseExtendedKeyUsage(value, out);
    } else if (std::ranges::equal(oid.value, ByteSpan(kOidSubjectKeyId))) {
        kind = CertExtension::kSubjectKeyId;
        VerifyOrReturnError(!critical, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        err = ParseKeyId(value, ASN1::kOctetString, out.subjectKeyId);
    } else if (std::ranges::equal(oid.value, ByteSpan(kOidAuthorityKeyId))) {
        kind = CertExtension::kAuthorityKeyId;
        VerifyOrReturnError(!critical, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        err = ParseKeyId(value, ASN1::kSequence, out.authorityKeyId);
    } else {
        // Unrecognised extensions are kept whole, as encoded, so PutExtension can copy them out
        // unchanged. ValidateFutureExtension rejects them if they carry a critical flag.
        ReturnErrorOnFailure(ValidateFutureExtension(extension.encoded));
        VerifyOrReturnError(out.futureExtensionCount < kMaxFutureExtensions,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        kind = CertExtension::kFutureExtension;
        out.futureExtensions[out.futureExtensionCount++] = extension.encoded;
        err = CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    // Each known kind may appear only once. Future extensions may repeat, up to
    // kMaxFutureExtensions.
    VerifyOrReturnError(kind == CertExtension::kFutureExtension || !out.Has(kind),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    VerifyOrReturnError(out.extensionCount < kMaxCertExtensions,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // Records the order of appearance, which EncodeTbsDer replays so the re-encoded extension list
    // matches the input.
    out.extensions[out.extensionCount++] = kind;
    return CHIP_NO_ERROR;
}

// The [3] wrapper must hold exactly one SEQUENCE, whose elements must all be Extension SEQUENCEs.
// An empty list is accepted.
CHIP_ERROR ParseExtensions(const DerElement& wrapper, ChipCertificateData& out) {
    DerReader outer(wrapper.value);
    DerElement list;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, list));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader reader(list.value);
    DerElement extension;
    CHIP_ERROR err;
    while ((err = reader.Expect(ASN1::kSequence, extension)) == CHIP_NO_ERROR) {
        ReturnErrorOnFailure(ParseExtension(extension, out));
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_INPUT && reader.AtEnd(),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

// The AlgorithmIdentifier must hold only the OID with no parameters. Any other algorithm gives
// CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE rather than a format error.
CHIP_ERROR ExpectAlgorithm(DerReader& reader, ByteSpan expectedOid) {
    DerElement algorithm;
    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, algorithm));
    DerReader inner(algorithm.value);
    DerElement oid;
    ReturnErrorOnFailure(inner.Expect(ASN1::kObjectId, oid));
    VerifyOrReturnError(inner.AtEnd() && std::ranges::equal(oid.value, expectedOid),
                        CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);
    return CHIP_NO_ERROR;
}

// Accepts only an EC public key on the expected curve, given as two OIDs in the algorithm
// SEQUENCE.
CHIP_ERROR ParsePublicKey(DerReader& reader, Crypto::P256PublicKey& key) {
    DerElement spki;
    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, spki));
    DerReader inner(spki.value);
    DerElement algorithm;
    DerElement bits;
    ReturnErrorOnFailure(inner.Expect(ASN1::kSequence, algorithm));
    ReturnErrorOnFailure(inner.Expect(ASN1::kBitString, bits));
    VerifyOrReturnError(inner.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader algorithmReader(algorithm.value);
    DerElement keyOid;
    DerElement curveOid;
    ReturnErrorOnFailure(algorithmReader.Expect(ASN1::kObjectId, keyOid));
    ReturnErrorOnFailure(algorithmReader.Expect(ASN1::kObjectId, curveOid));
    VerifyOrReturnError(algorithmReader.AtEnd() &&
                            std::ranges::equal(keyOid.value, ByteSpan(kOidEcPublicKey)) &&
                            std::ranges::equal(curveOid.value, ByteSpan(kOidPrime256v1)),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The BIT STRING must have zero unused bits, followed by an uncompressed point beginning with
    // 0x04. The stored key is everything after the unused-bit byte, 0x04 included, which is why
    // the size is 1 + kP256_PublicKey_Length.
    VerifyOrReturnError(bits.value.size() == 1 + Crypto::kP256_PublicKey_Length &&
                            bits.value[0] == 0 && bits.value[1] == 0x04,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    key = Crypto::P256PublicKey(bits.value.subspan(1).first<Crypto::kP256_PublicKey_Length>());
    return CHIP_NO_ERROR;
}

// Reads the TBS fields in their fixed X.509 order, ending with a required [3] extensions block.
// Optional fields such as unique IDs are not accepted, because the next Expect then sees the wrong
// tag.
CHIP_ERROR ParseTbs(const DerElement& tbs, ChipCertificateData& out) {
    DerReader reader(tbs.value);
    DerElement element;
    ReturnErrorOnFailure(reader.Expect(ASN1::ContextConstructed(0), element));
    // The [0] contents must be exactly INTEGER 2 in three bytes (tag, length 1, value 2), which is
    // the form EncodeTbsDer writes with PutSmallInteger(2).
    VerifyOrReturnError(element.value.size() == 3 && element.value[0] == ASN1::kInteger &&
                            element.value[1] == 1 && element.value[2] == 2,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The serial number is kept as the raw INTEGER content bytes,
    // 1..kMaxCertificateSerialNumberLength long, and written back unchanged.
    ReturnErrorOnFailure(reader.Expect(ASN1::kInteger, element));
    VerifyOrReturnError(
        !element.value.empty() && element.value.size() <= kMaxCertificateSerialNumberLength,
        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    out.serialNumber = element.value;
    ReturnErrorOnFailure(ExpectAlgorithm(reader, ByteSpan(kOidEcdsaWithSha256)));
    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, element));
    ReturnErrorOnFailure(ParseName(element, out.issuerDN));

    DerElement validity;
    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, validity));
    DerReader validityReader(validity.value);
    DerElement notBefore;
    DerElement notAfter;
    ReturnErrorOnFailure(validityReader.Next(notBefore));
    ReturnErrorOnFailure(validityReader.Next(notAfter));
    VerifyOrReturnError(validityReader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // notBefore must be a real time. Only notAfter may decode to 0 through the no-expiry value.
    ReturnErrorOnFailure(ParseTime(notBefore, false, out.notBeforeTime));
    ReturnErrorOnFailure(ParseTime(notAfter, true, out.notAfterTime));

    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, element));
    ReturnErrorOnFailure(ParseName(element, out.subjectDN));
    ReturnErrorOnFailure(ParsePublicKey(reader, out.publicKey));
    ReturnErrorOnFailure(reader.Expect(ASN1::ContextConstructed(3), element));
    ReturnErrorOnFailure(ParseExtensions(element, out));
    VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    return CHIP_NO_ERROR;
}

}  // namespace

// Accepts an extension only in the form SEQUENCE of OID then OCTET STRING, with nothing between
// them, so a critical BOOLEAN fails the second Expect. An empty OID, trailing bytes, and any of
// the five OIDs that ParseExtension handles itself are rejected.
CHIP_ERROR ValidateFutureExtension(ByteSpan extension) {
    DerReader outer(extension);
    DerElement sequence;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, sequence));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader reader(sequence.value);
    DerElement oid;
    DerElement value;
    ReturnErrorOnFailure(reader.Expect(ASN1::kObjectId, oid));
    // Unknown critical extensions cannot be honoured, so only non-critical ones (no flag) pass.
    ReturnErrorOnFailure(reader.Expect(ASN1::kOctetString, value));
    VerifyOrReturnError(reader.AtEnd() && !oid.value.empty(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    for (ByteSpan known :
         {ByteSpan(kOidBasicConstraints), ByteSpan(kOidKeyUsage), ByteSpan(kOidExtendedKeyUsage),
          ByteSpan(kOidSubjectKeyId), ByteSpan(kOidAuthorityKeyId)}) {
        // Stops a known extension from being stored as a future one, which would bypass its own
        // checks and its single-occurrence rule.
        VerifyOrReturnError(!std::ranges::equal(oid.value, known),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    }
    return CHIP_NO_ERROR;
}

// Writes the TBSCertificate in the same order and forms that ParseTbs accepts. DecodeX509Cert
// depends on this for its byte-for-byte comparison, so changing any field's form here also changes
// which certificates decode. Returns Finish's result, with the length in written.
CHIP_ERROR EncodeTbsDer(const ChipCertificateData& data, MutableByteSpan out, size_t& written) {
    DerWriter writer(out);
    writer.StartConstructed(ASN1::kSequence);
    writer.StartConstructed(ASN1::ContextConstructed(0));
    writer.PutSmallInteger(2);  // v3
    writer.EndConstructed();
    writer.PutElement(ASN1::kInteger, data.serialNumber);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    writer.EndConstructed();
    PutName(writer, data.issuerDN);
    writer.StartConstructed(ASN1::kSequence);
    PutTime(writer, data.notBeforeTime, false);
    PutTime(writer, data.notAfterTime, true);
    writer.EndConstructed();
    PutName(writer, data.subjectDN);
    writer.StartConstructed(ASN1::kSequence);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcPublicKey));
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPrime256v1));
    writer.EndConstructed();
    writer.PutBitString(data.publicKey.Span());
    writer.EndConstructed();
    writer.StartConstructed(ASN1::ContextConstructed(3));
    writer.StartConstructed(ASN1::kSequence);
    // Starts at zero so the kth future extension in data.extensions writes futureExtensions[k].
    uint8_t futureIndex = 0;
    for (uint8_t i = 0; i < data.extensionCount; ++i) {
        PutExtension(writer, data, data.extensions[i], futureIndex);
    }
    writer.EndConstructed();
    writer.EndConstructed();
    writer.EndConstructed();
    return writer.Finish(written);
}

// Builds the full Certificate as SEQUENCE of TBS, algorithm, and signature BIT STRING. The raw
// signature in data is converted to its ASN.1 form first.
CHIP_ERROR EncodeX509Cert(const ChipCertificateData& data, MutableByteSpan out, size_t& written) {
    uint8_t signature[80];
    size_t signatureLength = 0;
    ReturnErrorOnFailure(
        Crypto::EcdsaRawSignatureToAsn1(data.signature.Span(), signature, signatureLength));
    size_t tbsLength = 0;
    // The TBS is written in place after room for the outer header (at most 4 bytes).
    constexpr size_t kOuterHeader = 4;
    // The TBS is staged in out at offset kOuterHeader, so out must have room beyond that offset.
    VerifyOrReturnError(out.size() > kOuterHeader, CHIP_ERROR_BUFFER_TOO_SMALL);
    ReturnErrorOnFailure(EncodeTbsDer(data, out.subspan(kOuterHeader), tbsLength));
    uint8_t tbs[kMaxDERCertLength];
    VerifyOrReturnError(tbsLength <= sizeof(tbs), CHIP_ERROR_BUFFER_TOO_SMALL);
    // Copied out because the writer below starts at out[0], and its header and the TBS it copies
    // would otherwise overlap in the same buffer.
    std::memcpy(tbs, out.data() + kOuterHeader, tbsLength);

    DerWriter writer(out);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutRaw(ByteSpan(tbs, tbsLength));
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    writer.EndConstructed();
    writer.PutBitString(ByteSpan(signature, signatureLength));
    writer.EndConstructed();
    return writer.Finish(written);
}

// Decodes an X.509 DER certificate into out and sets out.tbsHash. Besides the format checks, it
// succeeds only if EncodeTbsDer would write exactly the same TBS bytes from the decoded data.
CHIP_ERROR DecodeX509Cert(ByteSpan x509Cert, ChipCertificateData& out) {
    VerifyOrReturnError(x509Cert.size() <= kMaxDERCertLength, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The parsers append to extensionCount, keyPurposeCount and futureExtensionCount, so every
    // count must start at zero.
    out = ChipCertificateData();
    DerReader outer(x509Cert);
    DerElement certificate;
    ReturnErrorOnFailure(outer.Expect(ASN1::kSequence, certificate));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    DerReader reader(certificate.value);
    DerElement tbs;
    DerElement signatureBits;
    ReturnErrorOnFailure(reader.Expect(ASN1::kSequence, tbs));
    ReturnErrorOnFailure(ExpectAlgorithm(reader, ByteSpan(kOidEcdsaWithSha256)));
    ReturnErrorOnFailure(reader.Expect(ASN1::kBitString, signatureBits));
    // The signature BIT STRING must start with a zero unused-bit count, and the ASN.1 signature
    // follows that byte.
    VerifyOrReturnError(
        reader.AtEnd() && !signatureBits.value.empty() && signatureBits.value[0] == 0,
        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(ParseTbs(tbs, out));
    ReturnErrorOnFailure(Crypto::EcdsaAsn1SignatureToRaw(
        signatureBits.value.subspan(1),
        std::span<uint8_t, Crypto::kP256_ECDSA_Signature_Length_Raw>(
            out.signature.Bytes(), Crypto::kP256_ECDSA_Signature_Length_Raw)));
    ReturnErrorOnFailure(out.signature.SetLength(Crypto::kP256_ECDSA_Signature_Length_Raw));
    // Only certificates whose TBS we would write byte for byte the same have a TLV form that
    // keeps the signature valid.
    uint8_t reencoded[kMaxDERCertLength];
    size_t reencodedLength = 0;
    ReturnErrorOnFailure(EncodeTbsDer(out, reencoded, reencodedLength));
    // Any difference from EncodeTbsDer's output is rejected here. Examples include a
    // GeneralizedTime before 2050, lowercase hex, or out-of-order fields that the parsers let
    // through.
    VerifyOrReturnError(std::ranges::equal(ByteSpan(reencoded, reencodedLength), tbs.encoded),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The hash covers the whole TBS element, tag and length included, which are the bytes the
    // signature is made over.
    return Crypto::Hash_SHA256(tbs.encoded, out.tbsHash);
}

}  // namespace chip::Credentials
