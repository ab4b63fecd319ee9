// k40-matter-creds: test credentials for the Matter device and for controllers in tests.
//
//   k40-matter-creds attestation --out DIR [--vendor-id 0xFFF1] [--product-id 0x8000]
//       [--device-type 0x010A] [--paa-cert F --paa-key F] [--cd-signer-cert F --cd-signer-key F]
//     writes DIR/{paa,pai,dac}_cert.{der,pem}, DIR/{paa,pai,dac}_key.der (SEC1), DIR/cd.der
//     (certification declaration, CMS SignedData) and, when no CD signer is given, a fresh
//     DIR/cd_signer_{cert.der,cert.pem,key.der}. A given PAA is reused (several devices under one
//     trusted root); without one a new PAA is made.
//   k40-matter-creds spake2p --passcode N [--iterations 1000] [--salt BASE64]
//     prints the iteration count, the salt and the verifier (w0 || L), both base64.
//
// The certificates follow what a strict controller checks: P-256 keys, ECDSA with SHA-256,
// critical basic constraints and key usage, subject and authority key identifiers, vendor and
// product id in the subjects under the Matter OIDs (PAI: CA with path length 0; DAC: not a CA,
// digital signature only). The certification declaration is CMS SignedData without
// certificates or signed attributes, its signer named by subject key identifier.
#include <mbedtls/base64.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha1.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chip/core/tlv_writer.h"
#include "chip/crypto/asn1.h"
#include "chip/crypto/p256.h"
#include "chip/crypto/random.h"
#include "chip/crypto/spake2p.h"

namespace {

using chip::ByteSpan;
using chip::Crypto::P256Keypair;
using Bytes = std::vector<uint8_t>;
namespace ASN1 = chip::ASN1;

// Each OID array holds only the DER content bytes of the identifier, without tag or length; every
// use passes it to PutElement with kObjectId, which adds the header.
constexpr uint8_t kOidCommonName[] = {0x55, 0x04, 0x03};
constexpr uint8_t kOidMatterVendorId[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                          0x82, 0xA2, 0x7C, 0x02, 0x01};
constexpr uint8_t kOidMatterProductId[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x82, 0xA2, 0x7C, 0x02, 0x02};
constexpr uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidPkcs7Data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr uint8_t kOidPkcs7SignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// Key-usage flags, OR-ed together in CertificateSpec::keyUsage and handed to PutNamedBits as one
// value: CA certificates get key-cert-sign with CRL-sign, while the DAC and CD signer get digital
// signature alone.
constexpr uint16_t kKeyUsageDigitalSignature = 0x0001;
constexpr uint16_t kKeyUsageKeyCertSign = 0x0020;
constexpr uint16_t kKeyUsageCrlSign = 0x0040;

// Every error in the tool ends here: one prefixed line on stderr, then exit status 1, so callers
// never see a partly handled failure return.
[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "k40-matter-creds: " << message << "\n";
    std::exit(1);
}

// Turns any CHIP error into Fail, with `what` naming the step; a success passes silently.
void Check(CHIP_ERROR err, const char* what) {
    if (err != CHIP_NO_ERROR) {
        Fail(std::string(what) + ": " + err.Format());
    }
}

// A byte view over the string's own storage, with no terminator and no copy, so it is valid only
// while `s` lives.
ByteSpan Text(const std::string& s) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    // Reads the whole file into memory; an empty file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // Checked after the write, so this one message covers both a file that could not be opened and
    // a failed write.
    if (!out) {
        Fail("cannot write " + path);
    }
}

// Two passes: the first call only reports how much room the encoding needs, the second encodes
// into that room, and the resize trims the string to the length actually written.
std::string Base64(ByteSpan data) {
    size_t length = 0;
    mbedtls_base64_encode(nullptr, 0, &length, data.data(), data.size());
    std::string out(length, '\0');
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &length,
                          data.data(), data.size());
    out.resize(length);
    return out;
}

Bytes FromBase64(const std::string& text) {
    size_t length = 0;
    // Only the size reported by this sizing call is used; invalid base64 is caught by the second
    // call below. Empty text decodes to an empty vector.
    mbedtls_base64_decode(nullptr, 0, &length, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size());
    Bytes out(length);
    if (mbedtls_base64_decode(out.data(), out.size(), &length,
                              reinterpret_cast<const unsigned char*>(text.data()),
                              text.size()) != 0) {
        Fail("bad base64: " + text);
    }
    out.resize(length);
    return out;
}

// Writes the base64 body 64 characters per line, between BEGIN and END lines carrying `label`; for
// example, a 100-character body becomes a 64-character line and a 36-character line.
void WritePem(const std::string& path, const char* label, const Bytes& der) {
    const std::string body = Base64(der);
    std::string pem = std::string("-----BEGIN ") + label + "-----\n";
    for (size_t i = 0; i < body.size(); i += 64) {
        pem += body.substr(i, 64) + "\n";
    }
    pem += std::string("-----END ") + label + "-----\n";
    WriteFile(path, Bytes(pem.begin(), pem.end()));
}

// A certificate file in DER or PEM.
Bytes ReadCertificate(const std::string& path) {
    Bytes data = ReadFile(path);
    const std::string text(data.begin(), data.end());
    // Without a PEM header the file is taken as DER, unchanged; with one, only the first
    // certificate block is decoded.
    const size_t begin = text.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos) {
        return data;
    }
    // The body starts after the newline that ends the BEGIN line; carriage returns and newlines
    // are stripped so the base64 decoder sees one continuous string.
    const size_t start = text.find('\n', begin) + 1;
    const size_t end = text.find("-----END", start);
    std::string body;
    for (char c : text.substr(start, end - start)) {
        if (c != '\n' && c != '\r') {
            body += c;
        }
    }
    return FromBase64(body);
}

// --- keys ---

struct Key {
    P256Keypair pair;
    // Subject key identifier: it is written into this key's own certificate, into the authority
    // key identifier of every certificate the key signs, and into the CD's SignerInfo. It is set
    // by ComputeSkid, or replaced from --cd-signer-skid.
    uint8_t skid[20] = {};
};

// SHA-1 yields exactly the 20 bytes that `skid` holds, computed over the public point bytes taken
// from the keypair.
void ComputeSkid(Key& key) {
    // RFC 5280 method 1: SHA-1 of the subject public key bits.
    mbedtls_sha1_ret(key.pair.Pubkey().ConstBytes(), chip::Crypto::kP256_PublicKey_Length,
                     key.skid);
}

// Makes a fresh random P-256 pair; this needs DRBG_Init, which main runs first.
void NewKey(Key& key) {
    Check(key.pair.Initialize(), "key generation");
    ComputeSkid(key);
}

// SEC1 (RFC 5915) ECPrivateKey, DER or PEM, P-256 only.
void LoadKey(const std::string& path, Key& key) {
    Bytes data = ReadFile(path);
    // The extra zero byte is passed on the first attempt, which takes PEM input; if that fails,
    // the retry passes the original length, which suits DER.
    data.push_back(0);  // PEM parsing wants a terminated buffer; DER ignores the extra byte
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    int rc = mbedtls_pk_parse_key(&pk, data.data(), data.size(), nullptr, 0);
    if (rc != 0) {
        rc = mbedtls_pk_parse_key(&pk, data.data(), data.size() - 1, nullptr, 0);
    }
    // Only an EC key on P-256 is accepted; any other key type or curve stops the tool.
    if (rc != 0 || mbedtls_pk_get_type(&pk) != MBEDTLS_PK_ECKEY ||
        mbedtls_pk_ec(pk)->grp.id != MBEDTLS_ECP_DP_SECP256R1) {
        Fail("not a P-256 private key: " + path);
    }
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk);
    // Packs the key into the serialized layout, with the uncompressed public point first and the
    // private scalar right after it. This is the same layout Sec1Der reads back from Serialize,
    // with the private key at offset kP256_PublicKey_Length.
    chip::Crypto::P256SerializedKeypair serialized;
    size_t length = 0;
    mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                   serialized.Bytes(), chip::Crypto::kP256_PublicKey_Length);
    mbedtls_mpi_write_binary(&ec->d, serialized.Bytes() + chip::Crypto::kP256_PublicKey_Length,
                             chip::Crypto::kP256_PrivateKey_Length);
    mbedtls_pk_free(&pk);
    Check(serialized.SetLength(chip::Crypto::kP256_SerializedKeypair_Length), "key length");
    Check(key.pair.Deserialize(serialized), "private key");
    ComputeSkid(key);
}

Bytes Sec1Der(const Key& key) {
    chip::Crypto::P256SerializedKeypair serialized;
    Check(key.pair.Serialize(serialized), "serialize key");
    // 160 bytes is the working room for the ECPrivateKey encoding; Finish reports the real length,
    // and the vector is trimmed to it.
    Bytes out(160);
    ASN1::DerWriter writer{chip::MutableByteSpan(out)};
    writer.StartConstructed(ASN1::kSequence);
    // ECPrivateKey fields in order: version 1, the private scalar as an OCTET STRING, the curve
    // OID under [0], and the public key as a BIT STRING under [1].
    writer.PutSmallInteger(1);
    writer.PutElement(ASN1::kOctetString,
                      ByteSpan(serialized.ConstBytes() + chip::Crypto::kP256_PublicKey_Length,
                               chip::Crypto::kP256_PrivateKey_Length));
    writer.StartConstructed(ASN1::ContextConstructed(0));
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPrime256v1));
    writer.EndConstructed();
    writer.StartConstructed(ASN1::ContextConstructed(1));
    writer.PutBitString(key.pair.Pubkey().Span());
    writer.EndConstructed();
    writer.EndConstructed();
    size_t written = 0;
    Check(writer.Finish(written), "encode key");
    out.resize(written);
    return out;
}

Bytes Sign(const Key& key, ByteSpan message) {
    chip::Crypto::P256ECDSASignature signature;
    Check(key.pair.ECDSA_sign_msg(message.data(), message.size(), signature), "sign");
    // The raw signature from ECDSA_sign_msg is converted to a DER SEQUENCE of two INTEGERs, the
    // form that X.509 and CMS carry; 80 bytes is the room given, trimmed to `written`.
    Bytes der(80);
    size_t written = 0;
    Check(chip::Crypto::EcdsaRawSignatureToAsn1(signature.Span(), der, written), "signature");
    der.resize(written);
    return der;
}

// --- certificates ---

struct Subject {
    std::string commonName;
    // When vendorId or productId is empty, that attribute is left out of the name: the PAA and CD
    // signer carry neither, the PAI carries only the vendor, and the DAC carries both.
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
};

// The name is a SEQUENCE in which each attribute sits in its own SET, common name first, then
// vendor id, then product id, each value a UTF8String.
void PutName(ASN1::DerWriter& writer, const Subject& subject) {
    const auto attribute = [&](ByteSpan oid, const std::string& value) {
        writer.StartConstructed(ASN1::kSet);
        writer.StartConstructed(ASN1::kSequence);
        writer.PutElement(ASN1::kObjectId, oid);
        writer.PutElement(ASN1::kUTF8String, Text(value));
        writer.EndConstructed();
        writer.EndConstructed();
    };
    // Four uppercase hex digits with leading zeros, such as 0xFFF1 giving "FFF1" and 0x8000 giving
    // "8000"; the fifth byte is room for snprintf's NUL.
    const auto hex4 = [](uint16_t value) {
        char text[5];
        std::snprintf(text, sizeof(text), "%04X", value);
        return std::string(text);
    };
    writer.StartConstructed(ASN1::kSequence);
    attribute(ByteSpan(kOidCommonName), subject.commonName);
    if (subject.vendorId) {
        attribute(ByteSpan(kOidMatterVendorId), hex4(*subject.vendorId));
    }
    if (subject.productId) {
        attribute(ByteSpan(kOidMatterProductId), hex4(*subject.productId));
    }
    writer.EndConstructed();
}

struct CertificateSpec {
    Subject subject;
    Subject issuer;
    bool isCA = false;
    // Written into basic constraints only when isCA is true: the generated PAA uses 1 and the PAI
    // uses 0.
    std::optional<uint8_t> pathLength;
    uint16_t keyUsage = 0;
};

Bytes IssueCertificate(const CertificateSpec& spec, const Key& subjectKey, const Key& issuerKey) {
    uint8_t serial[8];
    Check(chip::Crypto::DRBG_get_bytes(serial), "serial");
    // Clearing the top bit keeps the DER INTEGER positive, and setting the low bit makes the first
    // byte nonzero, so no leading zero is ever needed; for example, a first byte of 0x80 becomes
    // 0x00 and then 0x01.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;  // positive, no leading zero

    // The to-be-signed part is built first into a 1024-byte buffer, because the signature is
    // computed over exactly these encoded bytes.
    Bytes tbs(1024);
    ASN1::DerWriter writer{chip::MutableByteSpan(tbs)};
    writer.StartConstructed(ASN1::kSequence);
    // Version field under explicit [0]: the INTEGER 2 marks an X.509 v3 certificate, which is
    // needed to carry extensions.
    writer.StartConstructed(ASN1::ContextConstructed(0));
    writer.PutSmallInteger(2);
    writer.EndConstructed();
    writer.PutElement(ASN1::kInteger, ByteSpan(serial));
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    writer.EndConstructed();
    PutName(writer, spec.issuer);
    writer.StartConstructed(ASN1::kSequence);
    // The validity period is fixed text for every certificate, the start as UTCTime and the end as
    // GeneralizedTime, so regenerated credentials share it.
    writer.PutElement(ASN1::kUTCTime, Text("240101000000Z"));
    writer.PutElement(ASN1::kGeneralizedTime, Text("99991231235959Z"));
    writer.EndConstructed();
    PutName(writer, spec.subject);
    writer.StartConstructed(ASN1::kSequence);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcPublicKey));
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPrime256v1));
    writer.EndConstructed();
    writer.PutBitString(subjectKey.pair.Pubkey().Span());
    writer.EndConstructed();

    // The extensions go under explicit [3] as a SEQUENCE of extensions.
    writer.StartConstructed(ASN1::ContextConstructed(3));
    writer.StartConstructed(ASN1::kSequence);
    // Each extension is a SEQUENCE of the OID, an optional critical flag, and an OCTET STRING
    // wrapping whatever `value` writes. The value is written inside the open OCTET STRING, so it
    // must be complete DER on its own.
    const auto extension = [&](ByteSpan oid, bool critical, auto&& value) {
        writer.StartConstructed(ASN1::kSequence);
        writer.PutElement(ASN1::kObjectId, oid);
        // The critical BOOLEAN is written only when it is true, because DER leaves out a field
        // that holds its default value.
        if (critical) {
            writer.PutBoolean(true);
        }
        writer.StartConstructed(ASN1::kOctetString);
        value();
        writer.EndConstructed();
        writer.EndConstructed();
    };
    // A non-CA certificate gets an empty SEQUENCE, since cA defaults to false; a CA gets TRUE,
    // followed by the path length only when one is set.
    extension(ByteSpan(kOidBasicConstraints), true, [&] {
        writer.StartConstructed(ASN1::kSequence);
        if (spec.isCA) {
            writer.PutBoolean(true);
            if (spec.pathLength) {
                writer.PutSmallInteger(*spec.pathLength);
            }
        }
        writer.EndConstructed();
    });
    extension(ByteSpan(kOidKeyUsage), true, [&] { writer.PutNamedBits(spec.keyUsage); });
    extension(ByteSpan(kOidSubjectKeyId), false,
              [&] { writer.PutElement(ASN1::kOctetString, ByteSpan(subjectKey.skid)); });
    // The authority key identifier carries only keyIdentifier [0], set to the issuer's skid. For
    // self-signed certificates, issuerKey is subjectKey, so it equals the subject key identifier.
    extension(ByteSpan(kOidAuthorityKeyId), false, [&] {
        writer.StartConstructed(ASN1::kSequence);
        writer.PutElement(ASN1::ContextPrimitive(0), ByteSpan(issuerKey.skid));
        writer.EndConstructed();
    });
    writer.EndConstructed();
    writer.EndConstructed();
    writer.EndConstructed();
    size_t tbsLength = 0;
    Check(writer.Finish(tbsLength), "encode certificate");
    tbs.resize(tbsLength);

    // The issuer's key signs the finished to-be-signed bytes; PutRaw below embeds those same bytes
    // unchanged, so the signature stays valid.
    const Bytes signature = Sign(issuerKey, tbs);
    // 128 bytes on top of the to-be-signed part leaves room for the outer header, the algorithm
    // identifier and the DER signature.
    Bytes certificate(tbs.size() + 128);
    ASN1::DerWriter outer{chip::MutableByteSpan(certificate)};
    outer.StartConstructed(ASN1::kSequence);
    outer.PutRaw(tbs);
    outer.StartConstructed(ASN1::kSequence);
    outer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    outer.EndConstructed();
    outer.PutBitString(signature);
    outer.EndConstructed();
    size_t length = 0;
    Check(outer.Finish(length), "encode certificate");
    certificate.resize(length);
    return certificate;
}

// --- certification declaration ---

Bytes CertificationDeclarationContent(uint16_t vendorId, uint16_t productId, uint32_t deviceType) {
    // Matter TLV, not DER: an anonymous structure with context tags 0 to 8, holding a single-entry
    // product-id array. 256 bytes is the working room, trimmed to GetLengthWritten.
    Bytes out(256);
    chip::TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    chip::TLV::TLVType outer;
    chip::TLV::TLVType array;
    using chip::TLV::ContextTag;
    Check(writer.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, outer),
          "cd");
    Check(writer.Put(ContextTag(0), uint8_t{1}), "cd format version");
    Check(writer.Put(ContextTag(1), vendorId), "cd vendor id");
    Check(writer.StartContainer(ContextTag(2), chip::TLV::kTLVType_Array, array), "cd products");
    Check(writer.Put(chip::TLV::AnonymousTag(), productId), "cd product id");
    Check(writer.EndContainer(array), "cd products");
    Check(writer.Put(ContextTag(3), deviceType), "cd device type");
    Check(writer.PutString(ContextTag(4), "ZIG20142ZB330003-24"), "cd certificate id");
    Check(writer.Put(ContextTag(5), uint8_t{0}), "cd security level");
    Check(writer.Put(ContextTag(6), uint16_t{0}), "cd security information");
    Check(writer.Put(ContextTag(7), uint16_t{0x2694}), "cd version number");
    // Every value here other than vendor id, product id and device type is fixed, so all
    // declarations this tool makes differ only in those three.
    Check(writer.Put(ContextTag(8), uint8_t{0}), "cd certification type (development and test)");
    Check(writer.EndContainer(outer), "cd");
    out.resize(writer.GetLengthWritten());
    return out;
}

// The signature covers the TLV content bytes directly. With no signed attributes, no digest of
// attributes is signed, and a verifier checks the signature against the encapsulated content
// itself.
Bytes SignedData(const Bytes& content, const Key& signer) {
    const Bytes signature = Sign(signer, content);
    Bytes out(content.size() + 256);
    ASN1::DerWriter writer{chip::MutableByteSpan(out)};
    writer.StartConstructed(ASN1::kSequence);  // ContentInfo
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPkcs7SignedData));
    writer.StartConstructed(ASN1::ContextConstructed(0));
    writer.StartConstructed(ASN1::kSequence);  // SignedData
    // SignedData version 3 goes with the SignerInfo version 3 below, which names the signer by
    // subject key identifier rather than by issuer and serial.
    writer.PutSmallInteger(3);
    writer.StartConstructed(ASN1::kSet);
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidSha256));
    writer.EndConstructed();
    writer.EndConstructed();
    // The content is embedded as an OCTET STRING under explicit [0], so cd.der is self-contained;
    // no certificates set follows it.
    writer.StartConstructed(ASN1::kSequence);  // EncapsulatedContentInfo
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidPkcs7Data));
    writer.StartConstructed(ASN1::ContextConstructed(0));
    writer.PutElement(ASN1::kOctetString, content);
    writer.EndConstructed();
    writer.EndConstructed();
    writer.StartConstructed(ASN1::kSet);  // SignerInfos
    writer.StartConstructed(ASN1::kSequence);
    writer.PutSmallInteger(3);
    // The signer is identified only by `skid` under [0]. A verifier must find a signer certificate
    // whose subject key identifier matches, which is why --cd-signer-skid can override the SHA-1
    // value.
    writer.PutElement(ASN1::ContextPrimitive(0), ByteSpan(signer.skid));
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidSha256));
    writer.EndConstructed();
    writer.StartConstructed(ASN1::kSequence);
    writer.PutElement(ASN1::kObjectId, ByteSpan(kOidEcdsaWithSha256));
    writer.EndConstructed();
    writer.PutElement(ASN1::kOctetString, signature);
    writer.EndConstructed();
    writer.EndConstructed();
    writer.EndConstructed();
    writer.EndConstructed();
    writer.EndConstructed();
    size_t length = 0;
    Check(writer.Finish(length), "encode certification declaration");
    out.resize(length);
    return out;
}

// --- command line ---

std::map<std::string, std::string> ParseOptions(int argc, char** argv, int first) {
    // Options come in --name value pairs with no flags that lack values, and the map keys drop the
    // dashes. When an option repeats, the last value wins.
    std::map<std::string, std::string> options;
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        // Fails when an argument lacks the -- prefix or is the last word with no value after it.
        if (name.rfind("--", 0) != 0 || i + 1 >= argc) {
            Fail("expected --option value, got " + name);
        }
        options[name.substr(2)] = argv[++i];
    }
    return options;
}

uint32_t Number(const std::map<std::string, std::string>& options, const std::string& name,
                uint32_t fallback, uint32_t max) {
    const auto it = options.find(name);
    if (it == options.end()) {
        return fallback;
    }
    char* end = nullptr;
    // With base 0, strtoul accepts "0x" hex, a leading-zero octal form and decimal, so "0x8000"
    // and "32768" both give 32768.
    const unsigned long value = std::strtoul(it->second.c_str(), &end, 0);
    // Rejects empty text (nothing parsed), any trailing characters such as "12ab", and values
    // above `max`.
    if (end == it->second.c_str() || *end != '\0' || value > max) {
        Fail("bad --" + name + ": " + it->second);
    }
    return static_cast<uint32_t>(value);
}

// Writes each certificate twice, as NAME_cert.der and as NAME_cert.pem.
void SaveCertificate(const std::string& dir, const std::string& name, const Bytes& der) {
    WriteFile(dir + "/" + name + "_cert.der", der);
    WritePem(dir + "/" + name + "_cert.pem", "CERTIFICATE", der);
}

int Attestation(const std::map<std::string, std::string>& options) {
    const auto out = options.find("out");
    if (out == options.end()) {
        Fail("attestation needs --out DIR");
    }
    const std::string dir = out->second;
    // Absent options fall back to 0xFFF1, 0x8000 and 0x010A; the vendor and product ids must fit
    // 16 bits, and the device type 32 bits.
    const auto vendorId = static_cast<uint16_t>(Number(options, "vendor-id", 0xFFF1, 0xFFFF));
    const auto productId = static_cast<uint16_t>(Number(options, "product-id", 0x8000, 0xFFFF));
    const uint32_t deviceType = Number(options, "device-type", 0x010A, 0xFFFFFFFF);

    const Subject paaSubject{"K40 Test PAA", std::nullopt, std::nullopt};
    Key paa;
    // A supplied PAA needs both its key and its certificate: the key signs the new PAI, and the
    // certificate is copied into DIR, converted from PEM if needed.
    if (options.count("paa-key") != 0) {
        if (options.count("paa-cert") == 0) {
            Fail("--paa-key needs --paa-cert");
        }
        LoadKey(options.at("paa-key"), paa);
        SaveCertificate(dir, "paa", ReadCertificate(options.at("paa-cert")));
    } else {
        NewKey(paa);
        // A new PAA is self-signed, with the same name and key as issuer and subject, and is a CA
        // with path length 1.
        SaveCertificate(dir, "paa",
                        IssueCertificate({paaSubject, paaSubject, true, 1,
                                          kKeyUsageKeyCertSign | kKeyUsageCrlSign},
                                         paa, paa));
    }
    // The PAA key is written in SEC1 DER in both branches, so DIR always holds the key that signed
    // the PAI.
    WriteFile(dir + "/paa_key.der", Sec1Der(paa));

    // The order matters: the PAI is issued under the PAA's name and key, and the DAC under the
    // PAI's, so each key must exist before the certificate below it.
    Key pai;
    NewKey(pai);
    const Subject paiSubject{"K40 Test PAI", vendorId, std::nullopt};
    SaveCertificate(
        dir, "pai",
        IssueCertificate({paiSubject, paaSubject, true, 0, kKeyUsageKeyCertSign | kKeyUsageCrlSign},
                         pai, paa));
    WriteFile(dir + "/pai_key.der", Sec1Der(pai));

    // The DAC is a non-CA leaf carrying both the vendor and product ids and digital signature
    // only, signed by the PAI key.
    Key dac;
    NewKey(dac);
    SaveCertificate(dir, "dac",
                    IssueCertificate({{"K40 Test DAC", vendorId, productId},
                                      paiSubject,
                                      false,
                                      std::nullopt,
                                      kKeyUsageDigitalSignature},
                                     dac, pai));
    WriteFile(dir + "/dac_key.der", Sec1Der(dac));

    // A supplied CD signer key is used as given, and no signer certificate or key file is written.
    // Without one, a self-signed non-CA signer is created and saved to DIR.
    Key signer;
    if (options.count("cd-signer-key") != 0) {
        LoadKey(options.at("cd-signer-key"), signer);
        // The replacement skid must decode to exactly 20 bytes, the size of Key::skid.
        if (options.count("cd-signer-skid") != 0) {
            // The signer's certificate may name its key differently from our SHA-1 rule.
            const Bytes skid = FromBase64(options.at("cd-signer-skid"));
            if (skid.size() != sizeof(signer.skid)) {
                Fail("--cd-signer-skid must be 20 bytes (base64)");
            }
            std::memcpy(signer.skid, skid.data(), skid.size());
        }
    } else {
        NewKey(signer);
        const Subject signerSubject{"K40 Test CD Signer", std::nullopt, std::nullopt};
        SaveCertificate(dir, "cd_signer",
                        IssueCertificate({signerSubject, signerSubject, false, std::nullopt,
                                          kKeyUsageDigitalSignature},
                                         signer, signer));
        WriteFile(dir + "/cd_signer_key.der", Sec1Der(signer));
    }
    // The declaration takes the same vendor, product and device type as the certificates, signed
    // by the signer chosen above.
    WriteFile(dir + "/cd.der",
              SignedData(CertificationDeclarationContent(vendorId, productId, deviceType), signer));
    std::cout << "wrote PAA, PAI, DAC (vendor 0x" << std::hex << vendorId << ", product 0x"
              << productId << std::dec << ") and the certification declaration to " << dir << "\n";
    return 0;
}

int Spake2p(const std::map<std::string, std::string>& options) {
    if (options.count("passcode") == 0) {
        Fail("spake2p needs --passcode");
    }
    // The presence check above means the fallback 0 is never used. The passcode may range from 0
    // to 99999998.
    const uint32_t passcode = Number(options, "passcode", 0, 99999998);
    const uint32_t iterations = Number(options, "iterations", 1000, 100000);
    // Number enforces only the upper limit of 100000, so the lower limit of 1000 is checked here.
    if (iterations < 1000) {
        Fail("--iterations must be 1000 to 100000");
    }
    // The salt is 32 random bytes unless --salt is given; a given salt must decode to 16 to 32
    // bytes.
    Bytes salt(32);
    if (options.count("salt") != 0) {
        salt = FromBase64(options.at("salt"));
        if (salt.size() < 16 || salt.size() > 32) {
            Fail("--salt must be 16 to 32 bytes");
        }
    } else {
        Check(chip::Crypto::DRBG_get_bytes(salt), "salt");
    }
    chip::Crypto::Spake2pVerifier verifier;
    Check(verifier.Generate(passcode, salt, iterations), "verifier");
    // The serialized verifier is printed as one base64 string.
    uint8_t serialized[chip::Crypto::kSpake2p_VerifierSerialized_Length];
    verifier.Serialize(serialized);
    std::cout << "iterations " << iterations << "\nsalt " << Base64(salt) << "\nverifier "
              << Base64(ByteSpan(serialized)) << "\n";
    return 0;
}

// Entropy callback for the DRBG: it returns 0 only when getrandom filled every requested byte, and
// -1 on a short read or an error.
int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // The random source is set up before the command runs, because key generation, certificate
    // serials and the default salt all draw from the DRBG.
    Check(chip::Crypto::DRBG_Init(HostEntropy, nullptr), "random source");
    if (argc < 2) {
        Fail("usage: k40-matter-creds attestation --out DIR [...] | spake2p --passcode N [...]");
    }
    const std::string command = argv[1];
    // Options start after the command word; a malformed option list fails here, even before an
    // unknown command is reported.
    const auto options = ParseOptions(argc, argv, 2);
    if (command == "attestation") {
        return Attestation(options);
    }
    if (command == "spake2p") {
        return Spake2p(options);
    }
    Fail("unknown command " + command);
}
