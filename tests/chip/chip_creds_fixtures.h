// Shared by the credentials and CASE tests: an operational certificate issuer and an in-memory
// key-value store.
#pragma once

#include <sys/random.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chip/core/persistent_storage_delegate.h"
#include "chip/credentials/chip_cert.h"
#include "chip/crypto/random.h"

namespace chip::Testing {

// Sets up the shared DRBG only on the first call, so later calls keep the first entropy source.
// The source reports 0 only when getrandom fills the whole request, and -1 on a short or failed
// read.
inline void InitTestDrbg() {
    if (!Crypto::DRBG_IsInitialized()) {
        Crypto::DRBG_Init(
            [](void*, uint8_t* out, size_t length) {
                return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
            },
            nullptr);
    }
}

// Keys live in a public std::map, so tests can read, plant or corrupt stored values directly.
// Setting failWrites makes every write fail.
class MemoryStorage : public PersistentStorageDelegate {
public:
    // A missing key returns NOT_FOUND and leaves size untouched. Otherwise at most size bytes are
    // copied and size becomes the count copied. A 10-byte value read with size 4 copies 4, sets
    // size to 4 and returns BUFFER_TOO_SMALL. The same value read with size 16 copies all 10 and
    // sets size to 10.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) {
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        }
        const size_t copied = std::min<size_t>(size, it->second.size());
        if (copied > 0 && buffer != nullptr) {
            std::memcpy(buffer, it->second.data(), copied);
        }
        const bool fits = it->second.size() <= size;
        size = static_cast<uint16_t>(copied);
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    // While failWrites is set, writes return CHIP_ERROR_INTERNAL and leave any earlier value in
    // place. Otherwise the new value replaces whatever the key held.
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        if (failWrites) {
            return CHIP_ERROR_INTERNAL;
        }
        const auto* bytes = static_cast<const uint8_t*>(value);
        values[key] = std::vector<uint8_t>(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    // Deleting an absent key reports NOT_FOUND, matching the read path.
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return values.erase(key) == 1 ? CHIP_NO_ERROR
                                      : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }

    std::map<std::string, std::vector<uint8_t>> values;
    bool failWrites = false;
};

// Issues RCAC, ICAC and NOCs of one fabric the way a commissioner does.
class TestFabricIssuer {
public:
    using Bytes = std::vector<uint8_t>;

    // Defaults: fabric id 0x0A0B, an intermediate CA present, and 1 and 2 as the ids written into
    // the root and intermediate DNs.
    struct Options {
        uint64_t fabricId = 0x0000'0000'0000'0A0B;
        bool withIcac = true;
        uint64_t rcacId = 1;
        uint64_t icacId = 2;
    };

    TestFabricIssuer() : TestFabricIssuer(Options{}) {}
    // The root certificate is self-signed: subject and issuer are both RootDN and mRootKey signs
    // it, so its authority key id equals its subject key id. The intermediate, when wanted, is
    // signed by the root. Without it Icac() returns an empty vector and NOCs are signed by
    // mRootKey.
    explicit TestFabricIssuer(const Options& options) : mOptions(options) {
        InitTestDrbg();
        mRootKey.Initialize();
        mIcaKey.Initialize();
        mRcac = IssueCa(Credentials::ChipDNAttrType::kMatterRCACId, options.rcacId, mRootKey,
                        RootDN(), mRootKey);
        if (options.withIcac) {
            mIcac = IssueCa(Credentials::ChipDNAttrType::kMatterICACId, options.icacId, mIcaKey,
                            RootDN(), mRootKey);
        }
    }

    const Bytes& Rcac() const { return mRcac; }
    const Bytes& Icac() const { return mIcac; }
    uint64_t FabricId() const { return mOptions.fabricId; }
    const Crypto::P256Keypair& RootKey() const { return mRootKey; }

    // A NOC for `subjectKey` (from a CSR in real commissioning).
    Bytes IssueNoc(NodeId nodeId, const Crypto::P256PublicKey& subjectKey,
                   uint64_t fabricId = 0) const {
        Credentials::ChipCertificateData data;
        FillCommon(data, subjectKey);
        Credentials::ChipDN subject;
        // The node id is appended before the fabric id, so the subject DN lists them in that
        // order.
        AddMatter(subject, Credentials::ChipDNAttrType::kMatterNodeId, nodeId);
        // A fabricId of 0 falls back to the issuer's own fabric. IssueNoc(5, key) writes 0x0A0B
        // into the subject, while IssueNoc(5, key, 7) writes 7.
        AddMatter(subject, Credentials::ChipDNAttrType::kMatterFabricId,
                  fabricId != 0 ? fabricId : mOptions.fabricId);
        data.subjectDN = subject;
        // Issuer DN, signing key and authority key id all switch on withIcac together. The NOC
        // therefore chains to the intermediate when there is one and straight to the root
        // otherwise.
        data.issuerDN = mOptions.withIcac ? IcaDN() : RootDN();
        data.isCA = false;
        data.keyUsage = Credentials::kDigitalSignature;
        data.keyPurposes[0] = Credentials::kClientAuth;
        data.keyPurposes[1] = Credentials::kServerAuth;
        data.keyPurposeCount = 2;
        // The array fixes the order of the extensions in the encoded certificate. NOCs add
        // extended key usage, which IssueCa leaves out.
        static constexpr Credentials::CertExtension kOrder[] = {
            Credentials::CertExtension::kBasicConstraints, Credentials::CertExtension::kKeyUsage,
            Credentials::CertExtension::kExtendedKeyUsage,
            Credentials::CertExtension::kSubjectKeyId, Credentials::CertExtension::kAuthorityKeyId};
        SetExtensions(data, kOrder);
        const Crypto::P256Keypair& issuerKey = mOptions.withIcac ? mIcaKey : mRootKey;
        data.authorityKeyId = KeyIdOf(issuerKey.Pubkey());
        return Issue(data, issuerKey);
    }

    // Fills in the common fields; tests tweak `data` before Issue to make faulty certificates.
    void FillCommon(Credentials::ChipCertificateData& data,
                    const Crypto::P256PublicKey& key) const {
        // Every certificate shares this serial number and validity start. The subject key id comes
        // from the key, so two certificates for one key carry the same id.
        static constexpr uint8_t kSerial[] = {0x01, 0x23, 0x45};
        data.serialNumber = ByteSpan(kSerial);
        data.notBeforeTime = 0x2A000000;  // 2022
        data.notAfterTime = 0;
        data.publicKey = key;
        data.subjectKeyId = KeyIdOf(key);
    }

    // Encodes into a buffer of the maximum certificate length and trims it to the bytes written.
    // Any IssueChipCert error yields an empty vector rather than an error code, so callers test
    // for emptiness.
    static Bytes Issue(Credentials::ChipCertificateData& data,
                       const Crypto::P256Keypair& issuerKey) {
        Bytes out(Credentials::kMaxCHIPCertLength);
        size_t written = 0;
        if (Credentials::IssueChipCert(data, issuerKey, MutableByteSpan(out), written) !=
            CHIP_NO_ERROR) {
            return {};
        }
        out.resize(written);
        return out;
    }

    // Copies the N entries of order into data.extensions and sets the count to N; N must fit the
    // extensions array.
    template <size_t N>
    static void SetExtensions(Credentials::ChipCertificateData& data,
                              const Credentials::CertExtension (&order)[N]) {
        for (size_t i = 0; i < N; ++i) {
            data.extensions[i] = order[i];
        }
        data.extensionCount = N;
    }

    // Key identifiers: the first 20 bytes of the key's SHA-256 (any stable 20 bytes will do).
    ByteSpan KeyIdOf(const Crypto::P256PublicKey& key) const {
        // Each call keeps a new 32-byte digest in mKeyIds and returns a view of its first
        // kKeyIdentifierLength bytes. Growing mKeyIds moves the inner vectors without moving their
        // buffers, so the spans stored in certificate data stay valid while the issuer lives.
        Bytes& slot = mKeyIds.emplace_back(Crypto::kSHA256_Hash_Length);
        Crypto::Hash_SHA256(key.Span(), std::span<uint8_t, 32>(slot.data(), 32));
        return ByteSpan(slot.data(), Credentials::kKeyIdentifierLength);
    }

    // Appends one attribute after those already in dn, so the caller must leave room in dn.rdn.
    static void AddMatter(Credentials::ChipDN& dn, Credentials::ChipDNAttrType type,
                          uint64_t value) {
        dn.rdn[dn.count].type = type;
        dn.rdn[dn.count].value = value;
        ++dn.count;
    }

    // Rebuilt from the options on each call, so it matches the subject written into the root
    // certificate and serves as the issuer DN of everything the root signs.
    Credentials::ChipDN RootDN() const {
        Credentials::ChipDN dn;
        AddMatter(dn, Credentials::ChipDNAttrType::kMatterRCACId, mOptions.rcacId);
        return dn;
    }
    Credentials::ChipDN IcaDN() const {
        Credentials::ChipDN dn;
        AddMatter(dn, Credentials::ChipDNAttrType::kMatterICACId, mOptions.icacId);
        return dn;
    }

private:
    // Key usage allows signing certificates and CRLs. The authority key id comes from issuerKey,
    // so it equals the subject key id when key and issuerKey are the same keypair.
    Bytes IssueCa(Credentials::ChipDNAttrType type, uint64_t id, const Crypto::P256Keypair& key,
                  const Credentials::ChipDN& issuer, const Crypto::P256Keypair& issuerKey) {
        Credentials::ChipCertificateData data;
        FillCommon(data, key.Pubkey());
        Credentials::ChipDN subject;
        AddMatter(subject, type, id);
        data.subjectDN = subject;
        data.issuerDN = issuer;
        data.isCA = true;
        data.keyUsage = Credentials::kKeyCertSign | Credentials::kCRLSign;
        static constexpr Credentials::CertExtension kOrder[] = {
            Credentials::CertExtension::kBasicConstraints, Credentials::CertExtension::kKeyUsage,
            Credentials::CertExtension::kSubjectKeyId, Credentials::CertExtension::kAuthorityKeyId};
        SetExtensions(data, kOrder);
        data.authorityKeyId = KeyIdOf(issuerKey.Pubkey());
        return Issue(data, issuerKey);
    }

    Options mOptions;
    Crypto::P256Keypair mRootKey;
    Crypto::P256Keypair mIcaKey;
    Bytes mRcac;
    Bytes mIcac;
    // mutable because KeyIdOf, a const method, must store the digests that its returned spans
    // point into.
    mutable std::vector<Bytes> mKeyIds;
};

}  // namespace chip::Testing
