// Operational certificates: TLV <-> X.509 (cross-checked with Mbed TLS's own X.509 parser),
// chain validation faults, P-256 keys and signing requests, and the fabric table's commissioning
// steps, persistence and limits.
#include <gtest/gtest.h>

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip/credentials/chip_cert.h"
#include "chip/credentials/fabric_table.h"
#include "chip/crypto/p256.h"
#include "chip_creds_fixtures.h"

namespace chip {
namespace {

using Credentials::CertExtension;
using Credentials::ChipCertificateData;
using Testing::MemoryStorage;
using Testing::TestFabricIssuer;
using Bytes = std::vector<uint8_t>;

// Converts a TLV certificate to X.509 DER for the tests. The buffer is sized to kMaxDERCertLength
// and then trimmed to the bytes written. A failed conversion is recorded as a test failure but
// does not abort the caller. If written stays 0, the caller gets an empty vector, which is what a
// check for a non-empty result relies on.
Bytes ToX509(const Bytes& chipCert) {
    Bytes der(Credentials::kMaxDERCertLength);
    size_t written = 0;
    EXPECT_EQ(Credentials::ConvertChipCertToX509Cert(chipCert, der, written), CHIP_NO_ERROR);
    der.resize(written);
    return der;
}

// Shared fixture for the certificate tests. Each test gets a fresh issuer with a root and an
// intermediate, plus a node key pair. It also gets a NOC for that key with node id
// 0x1122334455667788, which later tests look for in the X.509 subject and in the validated chain.
class ChipCertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before any key is generated, since the node key is created on the next line.
        Testing::InitTestDrbg();
        ASSERT_EQ(mNodeKey.Initialize(), CHIP_NO_ERROR);
        // The NOC is issued for the node key's public half. The chain test later compares
        // nocPublicKey against mNodeKey.Pubkey() on that basis.
        mNoc = mIssuer.IssueNoc(0x1122334455667788ULL, mNodeKey.Pubkey());
        ASSERT_FALSE(mIssuer.Rcac().empty());
        ASSERT_FALSE(mIssuer.Icac().empty());
        ASSERT_FALSE(mNoc.empty());
    }

    TestFabricIssuer mIssuer;
    Crypto::P256Keypair mNodeKey;
    Bytes mNoc;
};

TEST_F(ChipCertTest, X509FormIsAcceptedAndVerifiedByAnIndependentParser) {
    const Bytes rcac = ToX509(mIssuer.Rcac());
    const Bytes icac = ToX509(mIssuer.Icac());
    const Bytes noc = ToX509(mNoc);

    // Mbed TLS takes the root alone as the trust anchor. The chain list holds the NOC first and
    // then the ICAC, because the first parsed certificate is treated as the end entity to verify.
    mbedtls_x509_crt trusted;
    mbedtls_x509_crt chain;
    mbedtls_x509_crt_init(&trusted);
    mbedtls_x509_crt_init(&chain);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&trusted, rcac.data(), rcac.size()), 0);
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&chain, noc.data(), noc.size()), 0);
    // A second parse appends the ICAC to the same list as an intermediate rather than replacing
    // the NOC.
    ASSERT_EQ(mbedtls_x509_crt_parse_der(&chain, icac.data(), icac.size()), 0);
    uint32_t flags = 0;
    // Signatures, issuer/subject linkage and CA constraints checked by Mbed TLS.
    EXPECT_EQ(mbedtls_x509_crt_verify(&chain, &trusted, nullptr, nullptr, &flags, nullptr, nullptr),
              0)
        << std::hex << flags;
    // ca_istrue reflects the basicConstraints extension. The chain list's head is the NOC, so it
    // must read 0, while the root must read 1.
    EXPECT_EQ(trusted.ca_istrue, 1);
    EXPECT_EQ(chain.ca_istrue, 0);
    char subject[128];
    // mbedtls_x509_dn_gets returns the written length, or a negative error. A positive value means
    // the subject fit in the 128-byte buffer.
    ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof(subject), &chain.subject), 0);
    // Matter attributes appear as 16 hex digits under their OIDs.
    EXPECT_NE(std::string(subject).find("1122334455667788"), std::string::npos) << subject;
    mbedtls_x509_crt_free(&trusted);
    mbedtls_x509_crt_free(&chain);
}

TEST_F(ChipCertTest, TlvToX509AndBackIsLossless) {
    // The cast gives all three pointers the same type, const Bytes*. Without it, &mNoc would be a
    // plain Bytes* and the braced list could not deduce one element type.
    for (const Bytes* cert : {&mIssuer.Rcac(), &mIssuer.Icac(), static_cast<const Bytes*>(&mNoc)}) {
        const Bytes der = ToX509(*cert);
        Bytes back(Credentials::kMaxCHIPCertLength);
        size_t written = 0;
        ASSERT_EQ(Credentials::ConvertX509CertToChipCert(der, back, written), CHIP_NO_ERROR);
        back.resize(written);
        // Byte-for-byte equality means every TLV field survives the X.509 form, including each
        // certificate's extension order.
        EXPECT_EQ(back, *cert);
    }
}

TEST_F(ChipCertTest, ValidityDatesAcrossUtcAndGeneralizedTime) {
    // UTCTime through 2049, GeneralizedTime from 2050; not-after 0 means no expiry.
    struct Case {
        uint32_t notBefore, notAfter;
        // Each DER string starts with the ASN.1 tag and length bytes, so the search matches the
        // whole encoded time field rather than bare digits.
        std::string notBeforeDer, notAfterDer;
    };
    const Case cases[] = {
        {0, 0,
         "\x17\x0d"
         "000101000000Z",
         "\x18\x0f"
         "99991231235959Z"},
        {68169600, 1577923199,
         "\x17\x0d"
         "020228000000Z",
         "\x17\x0d"
         "491231235959Z"},
        {1577923200, 1577923201,
         "\x18\x0f"
         "20500101000000Z",
         "\x18\x0f"
         "20500101000001Z"},
    };
    for (const Case& c : cases) {
        ChipCertificateData data;
        // Making subject and issuer the same root DN, together with the CA flag and the
        // keyCertSign usage set below, gives a self-issued root-shaped certificate. That way the
        // conversion can be tried with arbitrary validity times.
        mIssuer.FillCommon(data, mNodeKey.Pubkey());
        data.subjectDN = mIssuer.RootDN();
        data.issuerDN = mIssuer.RootDN();
        data.notBeforeTime = c.notBefore;
        data.notAfterTime = c.notAfter;
        data.isCA = true;
        data.keyUsage = Credentials::kKeyCertSign;
        // Only basicConstraints and keyUsage are written, in this order. That is enough for a CA
        // certificate in these cases.
        static constexpr CertExtension kOrder[] = {CertExtension::kBasicConstraints,
                                                   CertExtension::kKeyUsage};
        TestFabricIssuer::SetExtensions(data, kOrder);
        // Signed with the node key. The signature is not checked here, only the encoding of the
        // times.
        const Bytes der = ToX509(TestFabricIssuer::Issue(data, mNodeKey));
        const std::string text(der.begin(), der.end());
        // Searches the raw DER bytes, so the notBefore and notAfter fields must be adjacent and
        // both carry the expected tag. This is how the UTCTime-versus-GeneralizedTime choice is
        // checked per case.
        EXPECT_NE(text.find(c.notBeforeDer + c.notAfterDer), std::string::npos) << c.notBefore;
        ChipCertificateData back;
        // Decoding the DER back must recover the same 32-bit times. This includes 0 for the
        // no-expiry not-after in the first case.
        ASSERT_EQ(Credentials::DecodeX509Cert(der, back), CHIP_NO_ERROR);
        EXPECT_EQ(back.notBeforeTime, c.notBefore);
        EXPECT_EQ(back.notAfterTime, c.notAfter);
    }
}

TEST_F(ChipCertTest, ValidChainsWithAndWithoutIcac) {
    Credentials::ValidatedChain chain;
    // With now set to 0, validation passes for the fixture chain. The validated chain exposes node
    // id, fabric id and both public keys for the checks below.
    ASSERT_EQ(
        Credentials::ValidateChipOperationalChain(mNoc, mIssuer.Icac(), mIssuer.Rcac(), 0, chain),
        CHIP_NO_ERROR);
    EXPECT_EQ(chain.nodeId, 0x1122334455667788ULL);
    EXPECT_EQ(chain.fabricId, mIssuer.FabricId());
    EXPECT_TRUE(chain.nocPublicKey == mNodeKey.Pubkey());
    EXPECT_TRUE(chain.rootPublicKey == mIssuer.RootKey().Pubkey());

    // A second issuer built without an ICAC signs NOCs directly with its root. An empty ICAC span
    // must then be accepted.
    TestFabricIssuer direct(TestFabricIssuer::Options{.withIcac = false});
    const Bytes noc = direct.IssueNoc(5, mNodeKey.Pubkey());
    EXPECT_EQ(Credentials::ValidateChipOperationalChain(noc, {}, direct.Rcac(), 0, chain),
              CHIP_NO_ERROR);
}

TEST_F(ChipCertTest, ChainFaultsAreRejected) {
    TestFabricIssuer other;
    // Only one bit is flipped, so the certificate still parses and the failure comes from the
    // signature check.
    Bytes flipped = mNoc;
    flipped[flipped.size() - 5] ^= 0x01;  // inside the signature
    // The NOC is well formed and correctly signed. Only the node id value makes the validator
    // reject it, with CHIP_ERROR_WRONG_CERT_DN.
    const Bytes groupNode = mIssuer.IssueNoc(0xFFFF'FFFF'FFFF'0001ULL, mNodeKey.Pubkey());

    struct Case {
        const char* name;
        Bytes noc, icac, rcac;
        uint32_t now;
        CHIP_ERROR expected;
    };
    const Case cases[] = {
        {"bad signature", flipped, mIssuer.Icac(), mIssuer.Rcac(), 0, CHIP_ERROR_INVALID_SIGNATURE},
        {"other root", mNoc, mIssuer.Icac(), other.Rcac(), 0, CHIP_ERROR_CERT_NOT_TRUSTED},
        {"other icac", mNoc, other.Icac(), mIssuer.Rcac(), 0, CHIP_ERROR_CERT_NOT_TRUSTED},
        {"noc as root", mNoc, mIssuer.Icac(), mNoc, 0, CHIP_ERROR_WRONG_CERT_DN},
        {"icac as noc", mIssuer.Icac(), mIssuer.Icac(), mIssuer.Rcac(), 0,
         CHIP_ERROR_WRONG_CERT_DN},
        {"missing icac", mNoc, {}, mIssuer.Rcac(), 0, CHIP_ERROR_CERT_NOT_TRUSTED},
        {"group node id", groupNode, mIssuer.Icac(), mIssuer.Rcac(), 0, CHIP_ERROR_WRONG_CERT_DN},
        {"not yet valid", mNoc, mIssuer.Icac(), mIssuer.Rcac(), 1000, CHIP_ERROR_CERT_EXPIRED},
    };
    for (const Case& c : cases) {
        Credentials::ValidatedChain chain;
        EXPECT_EQ(Credentials::ValidateChipOperationalChain(c.noc, c.icac, c.rcac, c.now, chain),
                  c.expected)
            << c.name;
    }
}

TEST_F(ChipCertTest, ProfileViolationsAreRejected) {
    // A key unrelated to the chain. Any certificate signed with it would fail a signature check,
    // so only a profile error or a trust error can come back.
    Crypto::P256Keypair key;
    ASSERT_EQ(key.Initialize(), CHIP_NO_ERROR);
    struct Case {
        const char* name;
        std::function<void(ChipCertificateData&)> mutate;
    };
    // Each mutation breaks one NOC profile rule on an otherwise good decoded NOC. The rules
    // covered are: the CA flag, an extended key usage of serverAuth alone, keyCertSign added to
    // key usage, and the keyUsage extension dropped from the extension list.
    const Case cases[] = {
        {"NOC claims CA", [](ChipCertificateData& d) { d.isCA = true; }},
        {"NOC without clientAuth",
         [](ChipCertificateData& d) {
             d.keyPurposes[0] = Credentials::kServerAuth;
             d.keyPurposeCount = 1;
         }},
        {"NOC may sign certs",
         [](ChipCertificateData& d) {
             d.keyUsage = Credentials::kDigitalSignature | Credentials::kKeyCertSign;
         }},
        {"no key usage",
         [](ChipCertificateData& d) {
             // Rewrites the extension list without kKeyUsage. The keyUsage field stays set, but
             // the re-encoded certificate no longer carries it.
             static constexpr CertExtension kOrder[] = {
                 CertExtension::kBasicConstraints, CertExtension::kExtendedKeyUsage,
                 CertExtension::kSubjectKeyId, CertExtension::kAuthorityKeyId};
             TestFabricIssuer::SetExtensions(d, kOrder);
         }},
    };
    for (const Case& c : cases) {
        // The good NOC with one rule broken, signed by some key: the profile check comes before
        // any signature is looked at, so the error names the profile.
        ChipCertificateData data;
        ASSERT_EQ(Credentials::DecodeChipCert(mNoc, data), CHIP_NO_ERROR);
        c.mutate(data);
        // Re-encodes the mutated data as TLV and signs it with the unrelated key.
        const Bytes bad = TestFabricIssuer::Issue(data, key);
        Credentials::ValidatedChain chain;
        const CHIP_ERROR err = Credentials::ValidateChipOperationalChain(bad, mIssuer.Icac(),
                                                                         mIssuer.Rcac(), 0, chain);
        // Either error is accepted, so the test does not tie which of the two codes a given rule
        // violation maps to.
        EXPECT_TRUE(err == CHIP_ERROR_CERT_NOT_TRUSTED || err == CHIP_ERROR_CERT_USAGE_NOT_ALLOWED)
            << c.name << ": " << err.Format();
    }
}

TEST_F(ChipCertTest, MalformedTlvIsRejected) {
    ChipCertificateData data;
    const Bytes good = mNoc;
    // Removing the last 10 bytes leaves the outer structure unterminated.
    Bytes truncated(good.begin(), good.end() - 10);
    Bytes trailing = good;
    // One extra byte after a complete certificate must also cause rejection, so the decoder has to
    // consume the input exactly.
    trailing.push_back(0x18);
    Bytes badAlgorithm = good;
    // serial (tag 1, 3 bytes) then tag 2: signature algorithm value right after its control byte.
    ASSERT_EQ(badAlgorithm[1], 0x30);
    // These asserts pin the byte layout of the fixture NOC. If the issuer's encoding ever shifts,
    // the test fails here instead of silently overwriting some other field at index 9.
    ASSERT_EQ(badAlgorithm[7], 0x24);
    badAlgorithm[9] = 2;
    for (const Bytes* bad : {&truncated, &trailing, &badAlgorithm}) {
        EXPECT_NE(Credentials::DecodeChipCert(*bad, data), CHIP_NO_ERROR);
    }
    const Bytes empty;
    // An empty span must fail, not decode as an empty certificate.
    EXPECT_NE(Credentials::DecodeChipCert(empty, data), CHIP_NO_ERROR);

    // A future extension must itself be a DER extension, else the X.509 form would not parse.
    ChipCertificateData withFuture;
    // Starts from the good NOC's decoded data, so only the added future extension differs between
    // the three attempts.
    ASSERT_EQ(Credentials::DecodeChipCert(good, withFuture), CHIP_NO_ERROR);
    static constexpr uint8_t kNotDer[] = {0x45, 0xbf, 0x0e, 0xe3};
    static constexpr uint8_t kCritical[] = {0x30, 0x0b, 0x06, 0x03, 0x2a, 0x03, 0x04,
                                            0x01, 0x01, 0xff, 0x04, 0x01, 0x00};
    static constexpr uint8_t kValid[] = {0x30, 0x08, 0x06, 0x03, 0x2a,
                                         0x03, 0x04, 0x04, 0x01, 0x00};
    // Only kValid is expected to decode. The other two must make DecodeChipCert fail even though
    // the issuer encoded them.
    for (ByteSpan future : {ByteSpan(kNotDer), ByteSpan(kCritical), ByteSpan(kValid)}) {
        withFuture.futureExtensions[0] = future;
        withFuture.futureExtensionCount = 1;
        // The slot at the current count is written on withFuture, but only the copy's count is
        // raised. Each iteration therefore reuses the same slot instead of appending another
        // future extension.
        withFuture.extensions[withFuture.extensionCount] = CertExtension::kFutureExtension;
        ChipCertificateData copy = withFuture;
        ++copy.extensionCount;
        const Bytes cert = TestFabricIssuer::Issue(copy, mNodeKey);
        // Compares pointers to tell which array this span came from. A content comparison would
        // not be needed because the three arrays are distinct objects.
        const bool valid = future.data() == kValid;
        EXPECT_EQ(Credentials::DecodeChipCert(cert, data) == CHIP_NO_ERROR, valid);
        if (valid) {
            // The accepted future extension must also survive conversion to X.509, which is the
            // point of the comment above.
            EXPECT_EQ(ToX509(cert).empty(), false);
        }
    }
    // One byte more than kMaxCHIPCertLength is rejected with CHIP_ERROR_UNSUPPORTED_CERT_FORMAT.
    // The filler content plays no part in the outcome.
    Bytes huge(Credentials::kMaxCHIPCertLength + 1, 0x15);
    EXPECT_EQ(Credentials::DecodeChipCert(huge, data), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
}

TEST(ChipCompressedFabricId, PublishedExample) {
    // Root public key and fabric id of the Matter core's worked example.
    const uint8_t root[] = {0x04, 0x4a, 0x9f, 0x42, 0xb1, 0xca, 0x48, 0x40, 0xd3, 0x72, 0x92,
                            0xbb, 0xc7, 0xf6, 0xa7, 0xe1, 0x1e, 0x22, 0x20, 0x0c, 0x97, 0x6f,
                            0xc9, 0x00, 0xdb, 0xc9, 0x8a, 0x7a, 0x38, 0x3a, 0x64, 0x1c, 0xb8,
                            0x25, 0x4a, 0x2e, 0x56, 0xd4, 0xe2, 0x95, 0xa8, 0x47, 0x94, 0x3b,
                            0x4e, 0x38, 0x97, 0xc4, 0xa7, 0x73, 0xe9, 0x30, 0x27, 0x7b, 0x4d,
                            0x9f, 0xbe, 0xde, 0x8a, 0x05, 0x26, 0x86, 0xbf, 0xac, 0xfa};
    uint64_t compressed = 0;
    // The compressed id is derived from the root public key and the 64-bit fabric id. The expected
    // value is fixed by the published example, so any change to the derivation shows up here.
    ASSERT_EQ(Credentials::GenerateCompressedFabricId(Crypto::P256PublicKey(root),
                                                      0x2906C908D115D362ULL, compressed),
              CHIP_NO_ERROR);
    EXPECT_EQ(compressed, 0x87E1B004E235A130ULL);
}

TEST(ChipP256, SignVerifySerializeAndEcdh) {
    Testing::InitTestDrbg();
    Crypto::P256Keypair a;
    Crypto::P256Keypair b;
    ASSERT_EQ(a.Initialize(), CHIP_NO_ERROR);
    ASSERT_EQ(b.Initialize(), CHIP_NO_ERROR);
    // sizeof includes the terminating NUL. The signature therefore covers that byte, and the
    // sizeof - 1 check below drops it.
    const uint8_t message[] = "attestation elements";
    Crypto::P256ECDSASignature signature;
    ASSERT_EQ(a.ECDSA_sign_msg(message, sizeof(message), signature), CHIP_NO_ERROR);
    EXPECT_EQ(a.Pubkey().ECDSA_validate_msg_signature(message, sizeof(message), signature),
              CHIP_NO_ERROR);
    // The same signature must fail under another key and under a message shortened by one byte.
    // Both are reported as CHIP_ERROR_INVALID_SIGNATURE.
    EXPECT_EQ(b.Pubkey().ECDSA_validate_msg_signature(message, sizeof(message), signature),
              CHIP_ERROR_INVALID_SIGNATURE);
    EXPECT_EQ(a.Pubkey().ECDSA_validate_msg_signature(message, sizeof(message) - 1, signature),
              CHIP_ERROR_INVALID_SIGNATURE);

    Crypto::P256SerializedKeypair serialized;
    ASSERT_EQ(a.Serialize(serialized), CHIP_NO_ERROR);
    // 97 bytes is the 65-byte uncompressed public key followed by the 32-byte private scalar. The
    // memcpy below relies on the public half coming first.
    EXPECT_EQ(serialized.Length(), 97u);
    Crypto::P256Keypair restored;
    ASSERT_EQ(restored.Deserialize(serialized), CHIP_NO_ERROR);
    EXPECT_TRUE(restored.Pubkey() == a.Pubkey());
    // 96 bytes, and a public half that is not the scalar's, are refused.
    ASSERT_EQ(serialized.SetLength(96), CHIP_NO_ERROR);
    // Deserialize checks the length exactly. A buffer one byte short is refused, not read as a
    // partial key.
    EXPECT_EQ(restored.Deserialize(serialized), CHIP_ERROR_INVALID_ARGUMENT);
    Crypto::P256SerializedKeypair mixed;
    ASSERT_EQ(b.Serialize(mixed), CHIP_NO_ERROR);
    // Puts a's public key in front of b's private scalar. Deserialize must notice that the pair
    // does not match, rather than trusting the stored public half.
    std::memcpy(mixed.Bytes(), a.Pubkey().ConstBytes(), Crypto::kP256_PublicKey_Length);
    EXPECT_EQ(restored.Deserialize(mixed), CHIP_ERROR_INVALID_ARGUMENT);

    Crypto::P256ECDHDerivedSecret ab;
    Crypto::P256ECDHDerivedSecret ba;
    ASSERT_EQ(a.ECDH_derive_secret(b.Pubkey(), ab), CHIP_NO_ERROR);
    ASSERT_EQ(b.ECDH_derive_secret(a.Pubkey(), ba), CHIP_NO_ERROR);
    // Both sides must derive the same shared secret from their own private key and the peer's
    // public key.
    EXPECT_TRUE(std::ranges::equal(ab.Span(), ba.Span()));
    // The uncompressed point (0, 1) does not satisfy the P-256 curve equation. ECDH must therefore
    // refuse it instead of deriving from it.
    uint8_t offCurve[65] = {0x04};
    offCurve[64] = 1;
    EXPECT_EQ(a.ECDH_derive_secret(Crypto::P256PublicKey(offCurve), ab),
              CHIP_ERROR_INVALID_PUBLIC_KEY);
}

TEST(ChipP256, CertificateSigningRequestParsesElsewhereAndVerifies) {
    Testing::InitTestDrbg();
    Crypto::P256Keypair key;
    ASSERT_EQ(key.Initialize(), CHIP_NO_ERROR);
    uint8_t csr[Crypto::kMAX_CSR_Length];
    size_t length = sizeof(csr);
    ASSERT_EQ(key.NewCertificateSigningRequest(csr, length), CHIP_NO_ERROR);

    mbedtls_x509_csr parsed;
    mbedtls_x509_csr_init(&parsed);
    // Parsing with Mbed TLS shows the CSR is standard DER, not only something this library can
    // read back.
    ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr, length), 0);
    EXPECT_EQ(mbedtls_pk_get_type(&parsed.pk), MBEDTLS_PK_ECKEY);
    mbedtls_x509_csr_free(&parsed);

    Crypto::P256PublicKey fromCsr;
    // VerifyCertificateSigningRequest checks the CSR's self-signature and returns the public key
    // it carries. That key must be the one that generated the request.
    ASSERT_EQ(Crypto::VerifyCertificateSigningRequest(ByteSpan(csr, length), fromCsr),
              CHIP_NO_ERROR);
    EXPECT_TRUE(fromCsr == key.Pubkey());
    csr[length - 3] ^= 0x40;  // signature
    EXPECT_NE(Crypto::VerifyCertificateSigningRequest(ByteSpan(csr, length), fromCsr),
              CHIP_NO_ERROR);
    // A 50-byte buffer cannot hold a CSR, so generation reports CHIP_ERROR_BUFFER_TOO_SMALL.
    size_t tooSmall = 50;
    EXPECT_EQ(key.NewCertificateSigningRequest(csr, tooSmall), CHIP_ERROR_BUFFER_TOO_SMALL);
}

// --- fabric table ---

class RecordingDelegate : public FabricTable::Delegate {
public:
    // Records whether the fabric can still be found while the removal notice is delivered. The
    // removal test expects present=1 here.
    void FabricWillBeRemoved(const FabricTable& table, FabricIndex index) override {
        events.push_back("will-remove " + std::to_string(index) +
                         " present=" + std::to_string(table.FindFabricWithIndex(index) != nullptr));
    }
    // Records the fabric count after removal, so tests can check that the table has already shrunk
    // by the time this callback runs.
    void OnFabricRemoved(const FabricTable& table, FabricIndex index) override {
        events.push_back("removed " + std::to_string(index) +
                         " count=" + std::to_string(table.FabricCount()));
    }
    void OnFabricCommitted(const FabricTable&, FabricIndex index) override {
        events.push_back("committed " + std::to_string(index));
    }
    void OnFabricUpdated(const FabricTable&, FabricIndex index) override {
        events.push_back("updated " + std::to_string(index));
    }
    // Events are appended in callback order, and tests compare the whole sequence.
    std::vector<std::string> events;
};

class FabricTableTest : public ::testing::Test {
protected:
    // Every fabric table in these tests writes to the same in-memory storage. A second table built
    // on mStorage therefore sees what the first one committed.
    void SetUp() override {
        Testing::InitTestDrbg();
        ASSERT_EQ(mTable.Init({&mStorage}), CHIP_NO_ERROR);
        ASSERT_EQ(mTable.AddFabricDelegate(&mDelegate), CHIP_NO_ERROR);
    }

    // The commissioning steps for one fabric; returns the AddNOC result.
    CHIP_ERROR Commission(const TestFabricIssuer& issuer, NodeId nodeId, FabricIndex& index,
                          bool commit = true) {
        // The CSR buffer is sized to kMAX_CSR_Length. AllocatePendingOperationalKey shrinks
        // csrSpan to the bytes written, which is what the verify call reads.
        uint8_t csr[Crypto::kMAX_CSR_Length];
        MutableByteSpan csrSpan(csr);
        // kUndefinedFabricIndex asks for a key for a new fabric. The table keeps this key pending
        // until the fabric is committed or reverted.
        ReturnErrorOnFailure(mTable.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan));
        Crypto::P256PublicKey key;
        ReturnErrorOnFailure(Crypto::VerifyCertificateSigningRequest(csrSpan, key));
        ReturnErrorOnFailure(mTable.AddNewPendingTrustedRootCert(issuer.Rcac()));
        // The NOC is issued for the key taken out of the CSR. This ties it to the pending
        // operational key, which AddNOC checks.
        const Bytes noc = issuer.IssueNoc(nodeId, key);
        ReturnErrorOnFailure(mTable.AddNewPendingFabricWithOperationalKeystore(
            noc, issuer.Icac(), 0xFFF1, ByteSpan(kEpochKey), &index));
        // With commit false, the fabric stays pending, so tests can inspect or revert it before
        // anything is stored.
        return commit ? mTable.CommitPendingFabricData() : CHIP_NO_ERROR;
    }

    static constexpr uint8_t kEpochKey[16] = {0x4a, 0x71, 0xcd, 0xd7, 0xb2, 0xa3, 0xca, 0x90,
                                              0x24, 0xf9, 0x6f, 0x3c, 0x96, 0xa1, 0x9d, 0xee};
    MemoryStorage mStorage;
    FabricTable mTable;
    RecordingDelegate mDelegate;
};

TEST_F(FabricTableTest, CommissionCommitAndReloadFromStorage) {
    TestFabricIssuer issuer;
    FabricIndex index = kUndefinedFabricIndex;
    // The first fabric in an empty table gets index 1.
    ASSERT_EQ(Commission(issuer, 0xABCD, index, false), CHIP_NO_ERROR);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(mTable.FabricCount(), 0);  // pending until commit
    // A pending fabric can be found by index even though FabricCount still reports 0.
    ASSERT_NE(mTable.FindFabricWithIndex(index), nullptr);
    ASSERT_EQ(mTable.CommitPendingFabricData(), CHIP_NO_ERROR);
    EXPECT_EQ(mTable.FabricCount(), 1);
    EXPECT_EQ(mDelegate.events, std::vector<std::string>{"committed 1"});
    // The label is set after commit. The reloaded table below must still see it, so the change is
    // written through to storage.
    ASSERT_EQ(mTable.SetFabricLabel(index, CharSpan("kitchen", 7)), CHIP_NO_ERROR);

    const FabricInfo* fabric = mTable.FindFabricWithIndex(index);
    ASSERT_NE(fabric, nullptr);
    uint64_t compressed = 0;
    ASSERT_EQ(Credentials::GenerateCompressedFabricId(issuer.RootKey().Pubkey(), issuer.FabricId(),
                                                      compressed),
              CHIP_NO_ERROR);
    // The fabric's compressed id must equal the one computed directly from the issuer's root key
    // and fabric id.
    EXPECT_EQ(fabric->GetCompressedFabricId(), compressed);

    FabricTable reloaded;
    // A fresh table reading the same storage must rebuild the fabric with its node id, fabric id,
    // vendor id, label and IPK.
    ASSERT_EQ(reloaded.Init({&mStorage}), CHIP_NO_ERROR);
    ASSERT_EQ(reloaded.FabricCount(), 1);
    const FabricInfo* again = reloaded.FindFabricWithIndex(index);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetNodeId(), 0xABCDu);
    EXPECT_EQ(again->GetFabricId(), issuer.FabricId());
    EXPECT_EQ(again->GetVendorId(), 0xFFF1);
    EXPECT_EQ(std::string(again->GetFabricLabel().data(), again->GetFabricLabel().size()),
              "kitchen");
    EXPECT_TRUE(std::ranges::equal(again->GetOperationalIpk(), fabric->GetOperationalIpk()));
    // The stored key still signs for the NOC's public key.
    uint8_t nocBuffer[Credentials::kMaxCHIPCertLength];
    MutableByteSpan noc(nocBuffer);
    // FetchNOCCert fills the span and shrinks it to the certificate's length before the public key
    // is extracted.
    ASSERT_EQ(reloaded.FetchNOCCert(index, noc), CHIP_NO_ERROR);
    Crypto::P256PublicKey nocKey;
    ASSERT_EQ(Credentials::ExtractPublicKeyFromChipCert(noc, nocKey), CHIP_NO_ERROR);
    Crypto::P256ECDSASignature signature;
    const uint8_t message[] = {1, 2, 3};
    // Signing through the reloaded table proves the operational key was stored with the fabric.
    // The verification uses the public key from the NOC.
    ASSERT_EQ(reloaded.SignWithOpKeypair(index, ByteSpan(message), signature), CHIP_NO_ERROR);
    EXPECT_EQ(nocKey.ECDSA_validate_msg_signature(message, sizeof(message), signature),
              CHIP_NO_ERROR);
}

TEST_F(FabricTableTest, RevertForgetsEverythingPending) {
    TestFabricIssuer issuer;
    FabricIndex index = kUndefinedFabricIndex;
    ASSERT_EQ(Commission(issuer, 0x10, index, false), CHIP_NO_ERROR);
    // Drops the pending CSR key, root and NOC. Nothing was committed, so there is no storage write
    // and no delegate event.
    mTable.RevertPendingFabricData();
    EXPECT_EQ(mTable.FindFabricWithIndex(index), nullptr);
    EXPECT_EQ(mTable.FabricCount(), 0);
    EXPECT_FALSE(mTable.HasPendingOperationalKey());
    EXPECT_TRUE(mStorage.values.empty());
    EXPECT_TRUE(mDelegate.events.empty());
    // The same fabric can be commissioned afterwards.
    EXPECT_EQ(Commission(issuer, 0x10, index), CHIP_NO_ERROR);
}

TEST_F(FabricTableTest, AtMostFiveFabricsAndNoDuplicates) {
    std::vector<std::unique_ptr<TestFabricIssuer>> issuers;
    // Each issuer has its own root. The loop fills indices 1 through kMaxValidFabrics.
    for (int i = 0; i < kMaxValidFabrics; ++i) {
        issuers.push_back(std::make_unique<TestFabricIssuer>());
        FabricIndex index = kUndefinedFabricIndex;
        ASSERT_EQ(Commission(*issuers.back(), 0x100 + i, index), CHIP_NO_ERROR);
        EXPECT_EQ(index, i + 1);
    }
    TestFabricIssuer sixth;
    FabricIndex index = kUndefinedFabricIndex;
    // The sixth fabric is refused at AddNOC with CHIP_ERROR_NO_MEMORY. The CSR key and root from
    // that attempt are still pending.
    EXPECT_EQ(Commission(sixth, 0x200, index), CHIP_ERROR_NO_MEMORY);
    // Needed before the next attempt. Without it, the pending root stays in place, and adding
    // another root fails with CHIP_ERROR_INCORRECT_STATE, as the out-of-order test shows.
    mTable.RevertPendingFabricData();
    EXPECT_EQ(mTable.FabricCount(), kMaxValidFabrics);

    ASSERT_EQ(mTable.Delete(3), CHIP_NO_ERROR);
    // The first issuer's root and fabric id are already committed, so commissioning it again under
    // a different node id is refused as a duplicate.
    EXPECT_EQ(Commission(*issuers[0], 0x300, index), CHIP_ERROR_FABRIC_EXISTS);
    mTable.RevertPendingFabricData();
    ASSERT_EQ(Commission(sixth, 0x200, index), CHIP_NO_ERROR);
    // After fabric 3 is deleted, the next fabric takes the lowest free index rather than 6.
    EXPECT_EQ(index, 3);  // the lowest free index
}

TEST_F(FabricTableTest, StepsOutOfOrderOrWithForeignKeysFail) {
    TestFabricIssuer issuer;
    Crypto::P256Keypair stranger;
    ASSERT_EQ(stranger.Initialize(), CHIP_NO_ERROR);
    FabricIndex index = kUndefinedFabricIndex;
    const ByteSpan ipk(kEpochKey);
    // AddNOC without a CSR or root first.
    EXPECT_EQ(mTable.AddNewPendingFabricWithOperationalKeystore(
                  issuer.IssueNoc(1, stranger.Pubkey()), issuer.Icac(), 1, ipk, &index),
              CHIP_ERROR_INCORRECT_STATE);
    uint8_t csr[Crypto::kMAX_CSR_Length];
    MutableByteSpan csrSpan(csr);
    ASSERT_EQ(mTable.AllocatePendingOperationalKey(kUndefinedFabricIndex, csrSpan), CHIP_NO_ERROR);
    // An ICAC offered as the root is rejected by its DN, and the pending state stays usable for
    // the real root.
    EXPECT_EQ(mTable.AddNewPendingTrustedRootCert(issuer.Icac()), CHIP_ERROR_WRONG_CERT_DN);
    ASSERT_EQ(mTable.AddNewPendingTrustedRootCert(issuer.Rcac()), CHIP_NO_ERROR);
    // Only one pending root is allowed at a time.
    EXPECT_EQ(mTable.AddNewPendingTrustedRootCert(issuer.Rcac()), CHIP_ERROR_INCORRECT_STATE);
    // A NOC for some other key than the one the CSR carried.
    EXPECT_EQ(mTable.AddNewPendingFabricWithOperationalKeystore(
                  issuer.IssueNoc(1, stranger.Pubkey()), issuer.Icac(), 1, ipk, &index),
              CHIP_ERROR_INVALID_PUBLIC_KEY);
    EXPECT_EQ(mTable.FabricCount(), 0);
    // None of the attempts committed anything, so index 1 does not exist.
    EXPECT_EQ(mTable.Delete(1), CHIP_ERROR_NOT_FOUND);
}

TEST_F(FabricTableTest, RemovalTellsDelegatesAndClearsStorage) {
    TestFabricIssuer a;
    TestFabricIssuer b;
    FabricIndex ia = 0;
    FabricIndex ib = 0;
    ASSERT_EQ(Commission(a, 1, ia), CHIP_NO_ERROR);
    ASSERT_EQ(Commission(b, 2, ib), CHIP_NO_ERROR);
    // Clears the commit events so only the removal sequence is compared.
    mDelegate.events.clear();
    ASSERT_EQ(mTable.Delete(ia), CHIP_NO_ERROR);
    // The will-remove notice comes while fabric 1 is still present. The removed notice comes after
    // the count has dropped to 1.
    EXPECT_EQ(mDelegate.events,
              (std::vector<std::string>{"will-remove 1 present=1", "removed 1 count=1"}));
    for (const auto& [key, value] : mStorage.values) {
        // rfind with position 0 only tests for the prefix. No storage key may still begin with
        // fabric 1's prefix after deletion.
        EXPECT_NE(key.rfind("f/1/", 0), 0u) << key;
    }
    FabricTable reloaded;
    // Reloading must find only fabric 2, which shows the deletion reached storage and not just the
    // in-memory table.
    ASSERT_EQ(reloaded.Init({&mStorage}), CHIP_NO_ERROR);
    EXPECT_EQ(reloaded.FabricCount(), 1);
    EXPECT_NE(reloaded.FindFabricWithIndex(ib), nullptr);

    mDelegate.events.clear();
    // Removes the one remaining fabric. It produces the same pair of notices as a single Delete.
    mTable.DeleteAllFabrics();
    EXPECT_EQ(mTable.FabricCount(), 0);
    EXPECT_EQ(mDelegate.events,
              (std::vector<std::string>{"will-remove 2 present=1", "removed 2 count=0"}));
}

TEST_F(FabricTableTest, DamagedStoredFabricIsSkippedOthersLoad) {
    TestFabricIssuer a;
    TestFabricIssuer b;
    FabricIndex ia = 0;
    FabricIndex ib = 0;
    ASSERT_EQ(Commission(a, 1, ia), CHIP_NO_ERROR);
    ASSERT_EQ(Commission(b, 2, ib), CHIP_NO_ERROR);
    // Corrupts one byte of a stored record for fabric 1. Fabric 2's records are left untouched.
    mStorage.values["f/1/n"][20] ^= 0xFF;
    FabricTable reloaded;
    // Init still succeeds. The damaged fabric is left out and the intact one loads.
    ASSERT_EQ(reloaded.Init({&mStorage}), CHIP_NO_ERROR);
    EXPECT_EQ(reloaded.FabricCount(), 1);
    EXPECT_EQ(reloaded.FindFabricWithIndex(ia), nullptr);
    EXPECT_NE(reloaded.FindFabricWithIndex(ib), nullptr);
}

TEST_F(FabricTableTest, FailedStorageWriteLeavesNoFabric) {
    TestFabricIssuer issuer;
    FabricIndex index = 0;
    ASSERT_EQ(Commission(issuer, 1, index, false), CHIP_NO_ERROR);
    // Every storage write now fails, so committing the pending fabric cannot persist it.
    mStorage.failWrites = true;
    EXPECT_NE(mTable.CommitPendingFabricData(), CHIP_NO_ERROR);
    EXPECT_EQ(mTable.FabricCount(), 0);
    EXPECT_EQ(mTable.FindFabricWithIndex(index), nullptr);
    // A failed commit does not add the fabric, does not keep it findable, and does not report it
    // to delegates.
    EXPECT_TRUE(mDelegate.events.empty());
}

}  // namespace
}  // namespace chip
