// The Matter identity providers reading factory items from the key storage on the simulated chip:
// items as stored come back through the providers, stored data of the wrong shape is refused
// with the stack's errors, and attestation signatures made by the crypto engine verify with
// OpenSSL against the DAC's key, wrapped or not.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chip/crypto/random.h"
#include "chip/support/logging.h"
#include "chip_crypto_pal_tiny_crypt.h"
#include "crypto_run.h"
#include "crypto_storage.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "pyx_commissionable_data_provider.h"
#include "pyx_device_attestation_creds_provider.h"
#include "pyx_device_info_provider.h"
#include "pyx_device_instance_info_provider.h"

namespace {
// The stack's log lines of the last run, in a fixed buffer (what a run allocates does not outlive
// it).
char matter_log_lines[8192];
// Bytes used in matter_log_lines; LogV appends at this offset and run resets it to 0.
size_t matter_log_length;

bool logged(const char* text) {
    // Substring search over every line the stack logged during the last run.
    return std::strstr(matter_log_lines, text) != nullptr;
}
}  // namespace

// Takes the stack's log output: each message is formatted into 256 bytes, cutting longer ones,
// then appended as "module category message" and a newline.
void chip::Logging::Platform::LogV(const char* module, uint8_t category, const char* format,
                                   va_list args) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, args);
    // snprintf returns the length it wanted to write; clamping to size - 1 keeps the offset on the
    // final NUL when the buffer fills, so later lines are dropped instead of written past the end.
    const int written = std::snprintf(matter_log_lines + matter_log_length,
                                      sizeof matter_log_lines - matter_log_length, "%s %u %s\n",
                                      module, static_cast<unsigned>(category), message);
    if (written > 0)
        matter_log_length = std::min(matter_log_length + written, sizeof matter_log_lines - 1);
}

namespace {

using Bytes = std::vector<uint8_t>;
using chip::DeviceLayer::PYX::GetCommissionableDataProvider;
using chip::DeviceLayer::PYX::GetDeviceInstanceInfoProvider;

// Short names for the three record types the providers read.
constexpr KiroHalCryptoKeyType kAttestation = KiroHalCryptoKeyTypeMatterAttestation;
constexpr KiroHalCryptoKeyType kSetup = KiroHalCryptoKeyTypeMatterSetup;
constexpr KiroHalCryptoKeyType kDeviceInfo = KiroHalCryptoKeyTypeMatterDeviceInfo;

Bytes text(const std::string& s) {
    // The stored text carries its NUL, so "rev B" is stored as six bytes.
    Bytes bytes(s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
}

Bytes pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Stores one record in the main partition; returns its flash address.
uint32_t store(KiroHalCryptoKeyType type, uint32_t id, const Bytes& data, uint32_t flags = 0) {
    // The header is filled by hand and the size cut to 16 bits; the memcpy relies on data fitting
    // key->data.
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(data.size());
    std::memcpy(key->data, data.data(), data.size());
    // A failed write shows up as a test failure; the function still goes on and returns.
    EXPECT_EQ(kiro_hal_crypto_storage_write(key), KiroHalCryptoStatusOk);
    // Read before the key is freed; the damaged-record test programs flash relative to this
    // address.
    const uint32_t address = key->address;
    kiro_hal_crypto_storage_free(key);
    return address;
}

// The test body of the current run (runs take a plain function).
std::function<void()> current_body;
// cryptotest::run takes a plain function, so the body waits in current_body for a captureless
// lambda to call it; the log is cleared first so logged() sees only this run.
void run(std::function<void()> body) {
    current_body = std::move(body);
    matter_log_length = 0;
    matter_log_lines[0] = '\0';
    cryptotest::run([] { current_body(); });
}

TEST(MatterIdentity, ProvidersReturnTheStoredFactoryItems) {
    run([] {
        const Bytes salt = pattern(32, 1);
        const Bytes verifier = pattern(97, 2);
        const Bytes dac = pattern(480, 3);
        const Bytes pai = pattern(450, 4);
        const Bytes cd = pattern(240, 5);
        // Setup ids: 0 salt, 1 verifier, 2 iteration count, 3 discriminator, 4 passcode, integers
        // little-endian, so {0x34, 0x0F} reads back as 0x0F34 and {0xE8, 0x03, 0, 0} as 1000.
        store(kSetup, 0, salt);
        store(kSetup, 1, verifier);
        store(kSetup, 2, {0xE8, 0x03, 0x00, 0x00});
        store(kSetup, 3, {0x34, 0x0F});
        store(kSetup, 4, {0x25, 0x42, 0x34, 0x01});
        // Attestation ids 1 to 3 hold the DAC, PAI and certification declaration; id 0 is the
        // signing key in the later tests.
        store(kAttestation, 1, dac);
        store(kAttestation, 2, pai);
        store(kAttestation, 3, cd);
        // Device info: 0 vendor id, 1 product id, 8 the date as a 16-bit year then month and day
        // (0x07E9 = 2025, 3, 15), 9 the hardware version read as 0x0102; texts use ids 2 to 7 and
        // 10.
        store(kDeviceInfo, 0, {0xF1, 0xFF});
        store(kDeviceInfo, 1, {0x00, 0x80});
        store(kDeviceInfo, 8, {0xE9, 0x07, 0x03, 0x0F});
        store(kDeviceInfo, 9, {0x02, 0x01});
        const std::map<uint32_t, std::string> texts = {
            {2, "K40 Vendor"}, {3, "K40 Plug"},
            {4, "K40-PLUG-1"}, {5, "https://k40.example/plug"},
            {6, "Desk plug"},  {7, "SN-0123456789ABCDEF0123456789AB"},
            {10, "rev B"}};
        for (const auto& [id, value] : texts)
            store(kDeviceInfo, id, text(value));

        auto* setup = GetCommissionableDataProvider();
        uint16_t discriminator = 0;
        uint32_t passcode = 0;
        uint32_t iterations = 0;
        EXPECT_EQ(setup->GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        EXPECT_EQ(discriminator, 0x0F34);
        EXPECT_EQ(setup->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 20202021u);
        EXPECT_EQ(setup->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
        EXPECT_EQ(iterations, 1000u);
        // Large enough for every item stored here; the DAC is the largest at 480 bytes.
        uint8_t buffer[996];
        chip::MutableByteSpan span(buffer);
        EXPECT_EQ(setup->GetSpake2pSalt(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.begin(), span.end()), salt);
        // Each read shrinks the span to the item's length, so it is reset to the whole buffer
        // before the next one.
        span = chip::MutableByteSpan(buffer);
        size_t verifier_length = 0;
        EXPECT_EQ(setup->GetSpake2pVerifier(span, verifier_length), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.begin(), span.end()), verifier);
        // The verifier's length is also returned separately and must match the 97 stored bytes.
        EXPECT_EQ(verifier_length, 97u);

        auto* dac_provider = chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider();
        using Getter =
            CHIP_ERROR (chip::Credentials::PYX::PYXDACProvider::*)(chip::MutableByteSpan&);
        // Member-function pointers let one loop check all four getters; firmware information is
        // never stored and comes back empty with success.
        for (auto [getter, expected] :
             {std::pair<Getter, Bytes>{
                  &chip::Credentials::PYX::PYXDACProvider::GetDeviceAttestationCert, dac},
              {&chip::Credentials::PYX::PYXDACProvider::GetProductAttestationIntermediateCert, pai},
              {&chip::Credentials::PYX::PYXDACProvider::GetCertificationDeclaration, cd},
              {&chip::Credentials::PYX::PYXDACProvider::GetFirmwareInformation, Bytes{}}}) {
            span = chip::MutableByteSpan(buffer);
            EXPECT_EQ((dac_provider->*getter)(span), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(span.begin(), span.end()), expected);
        }

        auto* info = GetDeviceInstanceInfoProvider();
        uint16_t vendor = 0;
        uint16_t product = 0;
        uint16_t hardware = 0;
        EXPECT_EQ(info->GetVendorId(vendor), CHIP_NO_ERROR);
        EXPECT_EQ(info->GetProductId(product), CHIP_NO_ERROR);
        EXPECT_EQ(info->GetHardwareVersion(hardware), CHIP_NO_ERROR);
        EXPECT_EQ(vendor, 0xFFF1);
        EXPECT_EQ(product, 0x8000);
        EXPECT_EQ(hardware, 0x0102);
        uint16_t year = 0;
        uint8_t month = 0;
        uint8_t day = 0;
        EXPECT_EQ(info->GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
        EXPECT_EQ(year, 2025);
        EXPECT_EQ(month, 3);
        EXPECT_EQ(day, 15);
        using TextGetter =
            CHIP_ERROR (chip::DeviceLayer::DeviceInstanceInfoProviderImpl::*)(char*, size_t);
        using Info = chip::DeviceLayer::DeviceInstanceInfoProviderImpl;
        const std::map<uint32_t, TextGetter> getters = {{2, &Info::GetVendorName},
                                                        {3, &Info::GetProductName},
                                                        {4, &Info::GetPartNumber},
                                                        {5, &Info::GetProductURL},
                                                        {6, &Info::GetProductLabel},
                                                        {7, &Info::GetSerialNumber},
                                                        {10, &Info::GetHardwareVersionString}};
        for (const auto& [id, getter] : getters) {
            char out[64];
            // Filled with 'x' so std::string(out) proves the provider wrote exactly the stored
            // text and its terminating NUL.
            std::memset(out, 'x', sizeof out);
            EXPECT_EQ((info->*getter)(out, sizeof out), CHIP_NO_ERROR) << id;
            EXPECT_EQ(std::string(out), texts.at(id));
        }
        span = chip::MutableByteSpan(buffer);
        // Nothing was stored for this, yet the call succeeds with an empty span.
        EXPECT_EQ(info->GetRotatingDeviceIdUniqueId(span), CHIP_NO_ERROR);
        EXPECT_TRUE(span.empty());
    });
}

// One stored item (or none) and the call that reads it.
struct BadItemCase {
    const char* name;
    // Writes the item under test into the fresh run's storage, or nothing at all.
    std::function<void()> store;
    std::function<CHIP_ERROR()> read;
    CHIP_ERROR expected;
};

CHIP_ERROR read_discriminator() {
    // Sentinel: a refused read must leave the output as it was.
    uint16_t value = 0xAAAA;
    const CHIP_ERROR err = GetCommissionableDataProvider()->GetSetupDiscriminator(value);
    EXPECT_EQ(value, 0xAAAA);
    return err;
}

// size is the capacity handed to the provider, which may be less than the 40-byte array.
CHIP_ERROR read_serial(size_t size) {
    char out[40];
    return GetDeviceInstanceInfoProvider()->GetSerialNumber(out, size);
}

CHIP_ERROR read_date() {
    // Sentinels summing to 6: the check shows that no field is written when the read fails.
    uint16_t year = 1;
    uint8_t month = 2;
    uint8_t day = 3;
    const CHIP_ERROR err = GetDeviceInstanceInfoProvider()->GetManufacturingDate(year, month, day);
    EXPECT_EQ(year + month + day, 6);
    return err;
}

TEST(MatterIdentity, StoredItemsOfTheWrongShapeAreRefused) {
    const std::string serial32 = "0123456789ABCDEF0123456789ABCDE";  // 31 chars + NUL = 32
    // Integers must have exactly their width: three bytes for the two-byte discriminator is too
    // long, one is too short; a stored text fits only if it and its NUL fit, so the 33-byte serial
    // needs 33 bytes.
    const std::vector<BadItemCase> cases = {
        {"missing item", [] {}, read_discriminator, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND},
        {"integer too long",
         [] {
             store(kSetup, 3, {1, 2, 3});
         },
         read_discriminator, CHIP_ERROR_BUFFER_TOO_SMALL},
        {"integer too short", [] { store(kSetup, 3, {1}); }, read_discriminator,
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"33-byte serial into 33 bytes", [=] { store(kDeviceInfo, 7, text(serial32 + "Z")); },
         [] { return read_serial(33); }, CHIP_NO_ERROR},
        {"33-byte serial into 32 bytes", [=] { store(kDeviceInfo, 7, text(serial32 + "Z")); },
         [] { return read_serial(32); }, CHIP_ERROR_BUFFER_TOO_SMALL},
        {"text without NUL filling the buffer", [] { store(kDeviceInfo, 7, Bytes(8, 'A')); },
         [] { return read_serial(8); }, CHIP_ERROR_BUFFER_TOO_SMALL},
        {"text without NUL, room for one", [] { store(kDeviceInfo, 7, Bytes(8, 'A')); },
         [] {
             // A stored text with no NUL still fits when a byte is left to add one: 8 'A's into 9
             // bytes.
             char out[9];
             std::memset(out, 'x', sizeof out);
             const CHIP_ERROR err = GetDeviceInstanceInfoProvider()->GetSerialNumber(out, 9);
             EXPECT_EQ(std::string(out), "AAAAAAAA");
             return err;
         },
         CHIP_NO_ERROR},
        {"date of 3 bytes",
         [] {
             // Dates must be exactly four bytes: three is too short and five too long.
             store(kDeviceInfo, 8, {0xE9, 0x07, 0x03});
         },
         read_date, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"date of 5 bytes",
         [] {
             store(kDeviceInfo, 8, {0xE9, 0x07, 0x03, 0x0F, 0});
         },
         read_date, CHIP_ERROR_BUFFER_TOO_SMALL},
        {"certificate larger than the buffer", [] { store(kAttestation, 1, pattern(996, 9)); },
         [] {
             // 995 bytes for a 996-byte certificate: on failure the buffer stays untouched and the
             // span keeps its size.
             Bytes out(995, 0xEE);
             chip::MutableByteSpan span(out);
             const CHIP_ERROR err =
                 chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider()
                     ->GetDeviceAttestationCert(span);
             EXPECT_EQ(out, Bytes(995, 0xEE));
             EXPECT_EQ(span.size(), 995u);
             return err;
         },
         CHIP_ERROR_BUFFER_TOO_SMALL},
        {"set passcode", [] {},
         [] { return GetCommissionableDataProvider()->SetSetupPasscode(20202021); },
         CHIP_ERROR_NOT_IMPLEMENTED},
        {"set discriminator", [] {},
         [] { return GetCommissionableDataProvider()->SetSetupDiscriminator(3840); },
         CHIP_ERROR_NOT_IMPLEMENTED},
        {"product finish", [] {},
         [] { return GetDeviceInstanceInfoProvider()->GetProductFinish(nullptr); },
         CHIP_ERROR_NOT_IMPLEMENTED},
    };
    // Each case gets its own run, so storage starts empty and no item leaks into the next case.
    for (const BadItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures c by reference; run calls the body before it returns, so the reference is still
        // valid.
        run([&] {
            c.store();
            EXPECT_EQ(c.read(), c.expected);
        });
    }
}

TEST(MatterIdentity, DamagedRecordReadsAsIntegrityFailure) {
    run([] {
        const uint32_t address = store(kSetup, 4, {0x25, 0x42, 0x34, 0x01});
        const uint8_t cleared = 0x00;
        // The first data byte sits right after the header; overwriting its 0x25 with 0x00 damages
        // the record, and the read reports an integrity failure.
        cryptotest::flash_program(address + sizeof(KiroHalCryptoKeyHeader), &cleared, 1);
        uint32_t passcode = 0;
        EXPECT_EQ(GetCommissionableDataProvider()->GetSetupPasscode(passcode),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    });
}

TEST(MatterIdentity, KeyStorageStatusesTranslateToStackErrors) {
    const std::pair<KiroHalCryptoStatus, CHIP_ERROR> table[] = {
        {KiroHalCryptoStatusOk, CHIP_NO_ERROR},
        {KiroHalCryptoStatusFail, CHIP_ERROR_PERSISTED_STORAGE_FAILED},
        {KiroHalCryptoStatusFailWrite, CHIP_ERROR_WRITE_FAILED},
        {KiroHalCryptoStatusStorageFull, CHIP_ERROR_NO_MEMORY},
        {KiroHalCryptoStatusDuplicate, CHIP_ERROR_DUPLICATE_KEY_ID},
        {KiroHalCryptoStatusNotFound, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND},
        {KiroHalCryptoStatusErrorCrc, CHIP_ERROR_INTEGRITY_CHECK_FAILED},
        {static_cast<KiroHalCryptoStatus>(7), CHIP_ERROR_INTERNAL},
    };
    for (const auto& [status, error] : table)
        EXPECT_EQ(chip::DeviceLayer::PYX::TranslateKiroHalCryptoStatus(status), error)
            << int(status);
}

// A P-256 key made by OpenSSL: its private scalar and a verifier for its signatures.
class OpenSslKey {
public:
    // EVP_EC_gen makes a fresh P-256 key pair, so each test run signs with a new key.
    OpenSslKey() : mKey(EVP_EC_gen("P-256")) {}
    ~OpenSslKey() { EVP_PKEY_free(mKey); }

    Bytes private_scalar() const {
        BIGNUM* d = nullptr;
        // Fetches the private scalar d and writes it big-endian, left-padded with zeros to 32
        // bytes.
        EVP_PKEY_get_bn_param(mKey, "priv", &d);
        Bytes scalar(32);
        BN_bn2binpad(d, scalar.data(), 32);
        // BN_clear_free wipes the scalar copy before freeing it.
        BN_clear_free(d);
        return scalar;
    }

    // Whether `raw` (r || s) is this key's signature of `message` with SHA-256.
    bool verifies(const Bytes& message, const uint8_t* raw) const {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // The raw form is r then s, 32 bytes each; OpenSSL verifies DER, so both go into an
        // ECDSA_SIG, which takes ownership of them, and are encoded.
        ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int der_length = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // EVP_DigestVerify hashes the message with SHA-256 itself; both calls must return 1.
        const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, mKey) == 1 &&
                        EVP_DigestVerify(ctx, der, der_length, message.data(), message.size()) == 1;
        EVP_MD_CTX_free(ctx);
        OPENSSL_free(der);
        return ok;
    }

private:
    EVP_PKEY* mKey;
};

// OpenSSL runs outside the simulated chip, and what the run allocates is gone after it: the key
// is prepared and the signatures checked around the run, in fixed buffers.
uint8_t stored_key[32];
// Flags of the current loop pass, read by the captureless run body when it stores the key.
uint32_t stored_flags;
// An empty message, a 32-byte one and a longer one.
constexpr size_t kMessageLengths[] = {0, 32, 1000};
// One 64-byte raw signature per message length, written inside the run and checked after it.
uint8_t signatures[std::size(kMessageLengths)][64];

TEST(MatterIdentity, AttestationSignatureVerifiesWithTheDacKeyWrappedOrNot) {
    const OpenSslKey key;
    const Bytes scalar = key.private_scalar();
    std::memcpy(stored_key, scalar.data(), sizeof stored_key);
    // 0 stores the key as it is; KiroHalCryptoKeyFlagWrap asks the storage to wrap it.
    for (uint32_t flags : {0u, uint32_t{KiroHalCryptoKeyFlagWrap}}) {
        SCOPED_TRACE(flags ? "wrapped" : "unwrapped");
        stored_flags = flags;
        // Cleared so a pass that fails to sign cannot succeed on the previous pass's signatures.
        std::memset(signatures, 0, sizeof signatures);
        run([] {
            store(kAttestation, 0, Bytes(stored_key, stored_key + 32), stored_flags);
            for (size_t i = 0; i < std::size(kMessageLengths); ++i) {
                const Bytes message = pattern(kMessageLengths[i], 11);
                chip::MutableByteSpan out(signatures[i]);
                EXPECT_EQ(chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider()
                              ->SignWithDeviceAttestationKey(chip::ByteSpan(message), out),
                          CHIP_NO_ERROR);
                EXPECT_EQ(out.size(), 64u);
            }
        });
        for (size_t i = 0; i < std::size(kMessageLengths); ++i)
            EXPECT_TRUE(key.verifies(pattern(kMessageLengths[i], 11), signatures[i]))
                << kMessageLengths[i];
        // "CRY 3" is module and category as LogV writes them; the warning appears exactly when the
        // key was stored unwrapped.
        EXPECT_EQ(logged("CRY 3 WARNING: Using unwrapped private key"), flags == 0);
    }
}

TEST(MatterIdentity, SigningWithoutAUsableKeyFails) {
    struct Case {
        const char* name;
        Bytes key;
        size_t room;
        CHIP_ERROR expected;
    };
    // A missing key maps to not found; a 31-byte key or a zero scalar fails to sign and logs it; a
    // 63-byte output fails as too small and logs nothing.
    const Case cases[] = {
        {"no key", {}, 64, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND},
        {"31-byte key", pattern(31, 1), 64, CHIP_ERROR_INTERNAL},
        {"zero scalar", Bytes(32, 0), 64, CHIP_ERROR_INTERNAL},
        {"signature buffer of 63 bytes", pattern(32, 1), 63, CHIP_ERROR_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&] {
            if (!c.key.empty())
                store(kAttestation, 0, c.key);
            const Bytes message = pattern(40, 3);
            uint8_t signature[64];
            // room bounds the span, so 63 leaves it one byte short of a raw signature.
            chip::MutableByteSpan out(signature, c.room);
            EXPECT_EQ(chip::Credentials::PYX::GetDeviceAttestationCredentialsProvider()
                          ->SignWithDeviceAttestationKey(chip::ByteSpan(message), out),
                      c.expected);
        });
        // The failure line is logged only in the two cases expecting CHIP_ERROR_INTERNAL.
        EXPECT_EQ(logged("CRY 1 Failed to sign message with device private key"),
                  c.expected == CHIP_ERROR_INTERNAL);
    }
}

// The stack's persistent storage as a map.
class MapStorage : public chip::PersistentStorageDelegate {
public:
    // Public so the test can read and damage stored values by key.
    std::map<std::string, Bytes> values;

    // Copies at most size bytes and sets size to what was copied; a longer value still copies its
    // head but reports CHIP_ERROR_BUFFER_TOO_SMALL, e.g. 10 stored bytes into 4 give size 4 and
    // that error, and a null buffer reports the same with nothing copied.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        const auto it = values.find(key);
        if (it == values.end())
            return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        const uint16_t length = static_cast<uint16_t>(it->second.size());
        const uint16_t copied = std::min(size, length);
        if (buffer != nullptr && copied > 0)
            std::memcpy(buffer, it->second.data(), copied);
        const bool fits = length <= size;
        size = copied;
        return fits ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Overwrites any value already stored under the key.
        values[key] = Bytes(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // Deleting a key that is not there reports not found.
        return values.erase(key) == 1 ? CHIP_NO_ERROR
                                      : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
};

using Provider = chip::DeviceLayer::DeviceInfoProvider;

// Collects an endpoint's user labels as string pairs; count, when given, receives what the
// iterator reports before iterating; the iterator is released after use.
std::vector<std::pair<std::string, std::string>> user_labels(Provider& provider,
                                                             chip::EndpointId endpoint,
                                                             size_t* count = nullptr) {
    std::vector<std::pair<std::string, std::string>> labels;
    Provider::UserLabelIterator* it = provider.IterateUserLabel(endpoint);
    if (count != nullptr)
        *count = it->Count();
    Provider::UserLabelType label;
    while (it->Next(label))
        labels.emplace_back(std::string(label.label.begin(), label.label.end()),
                            std::string(label.value.begin(), label.value.end()));
    it->Release();
    return labels;
}

TEST(MatterIdentity, UserLabelsAreStoredPerEndpointAndReadBackTruncated) {
    MapStorage storage;
    Provider& provider = *chip::DeviceLayer::PYX::GetDeviceInfoProvider();
    // The provider is shared; it is pointed at this local map here and reset to null at the end so
    // no later test keeps a dangling delegate.
    provider.SetStorageDelegate(&storage);
    const std::string label_a = "room";
    const std::string value_a = "kitchen";
    // Twenty characters, of which only the first 16 are passed as the label.
    const std::string label_b = "a label of twenty ch";
    const std::string value_b = "sixteen chars ok";
    const Provider::UserLabelType list[] = {
        {chip::CharSpan(label_a.data(), label_a.size()), chip::CharSpan(value_a.data(), 7)},
        {chip::CharSpan(label_b.data(), 16), chip::CharSpan(value_b.data(), 16)}};
    ASSERT_EQ(provider.SetUserLabelList(0x1A, list), CHIP_NO_ERROR);
    // Keys are "g/userlbl/" plus the endpoint in lower-case hex (0x1A as "1a"), then "/index" per
    // entry; the count entry holds 2 as four bytes.
    EXPECT_EQ(storage.values.at("g/userlbl/1a"), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(storage.values.count("g/userlbl/1a/0") + storage.values.count("g/userlbl/1a/1"), 2u);
    size_t count = 0;
    EXPECT_EQ(user_labels(provider, 0x1A, &count),
              (std::vector<std::pair<std::string, std::string>>{
                  {"room", "kitchen"}, {"a label of twent", "sixteen chars ok"}}));
    EXPECT_EQ(count, 2u);
    // Endpoint 2 has nothing stored and yields no labels.
    EXPECT_TRUE(user_labels(provider, 2).empty());

    // A label stored longer than 16 characters (written by an older firmware, say) reads back
    // truncated; one that does not fit the 42-byte entry is refused when written.
    const std::string long_label = "seventeen chars!!";
    const Provider::UserLabelType long_entry[] = {
        {chip::CharSpan(long_label.data(), long_label.size()), chip::CharSpan("v", 1)}};
    // Seventeen characters still fit the entry and are written without error.
    ASSERT_EQ(provider.SetUserLabelList(3, long_entry), CHIP_NO_ERROR);
    EXPECT_EQ(user_labels(provider, 3),
              (std::vector<std::pair<std::string, std::string>>{{"seventeen chars!", "v"}}));
    const std::string too_long(40, 'x');
    const Provider::UserLabelType oversized[] = {
        {chip::CharSpan(too_long.data(), too_long.size()), chip::CharSpan("v", 1)}};
    // Forty characters do not fit the entry, so the write fails.
    EXPECT_NE(provider.SetUserLabelList(4, oversized), CHIP_NO_ERROR);

    // A damaged entry ends the iteration; a damaged count reads as no labels.
    storage.values["g/userlbl/1a/1"] = {0x15, 0x2C, 0x00, 0x02, 'a', 'b', 0x18};
    // Entry 0 still reads; the damaged entry 1 stops the iteration there.
    EXPECT_EQ(user_labels(provider, 0x1A).size(), 1u);
    // Two bytes instead of the four-byte count.
    storage.values["g/userlbl/1a"] = {2, 0};
    EXPECT_TRUE(user_labels(provider, 0x1A).empty());
    EXPECT_EQ(provider.ClearUserLabelList(3), CHIP_NO_ERROR);
    // Clearing removes that endpoint's entries.
    EXPECT_EQ(storage.values.count("g/userlbl/3/0"), 0u);
    provider.SetStorageDelegate(nullptr);
}

TEST(MatterIdentity, LocalesCalendarAndFixedLabelsAreFixed) {
    Provider& provider = *chip::DeviceLayer::PYX::GetDeviceInfoProvider();
    Provider::SupportedLocalesIterator* locales = provider.IterateSupportedLocales();
    // Three fixed locales in this order; Next keeps returning false once they are used up.
    EXPECT_EQ(locales->Count(), 3u);
    std::vector<std::string> seen;
    chip::CharSpan locale;
    while (locales->Next(locale))
        seen.emplace_back(locale.begin(), locale.end());
    EXPECT_FALSE(locales->Next(locale));
    locales->Release();
    EXPECT_EQ(seen, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));

    Provider::SupportedCalendarTypesIterator* calendars = provider.IterateSupportedCalendarTypes();
    // Gregorian is the only calendar type.
    EXPECT_EQ(calendars->Count(), 1u);
    Provider::CalendarType calendar{};
    EXPECT_TRUE(calendars->Next(calendar));
    EXPECT_EQ(calendar, Provider::CalendarType::kGregorian);
    EXPECT_FALSE(calendars->Next(calendar));
    calendars->Release();

    Provider::FixedLabelIterator* fixed = provider.IterateFixedLabel(1);
    Provider::FixedLabelType label;
    // Endpoint 1 has no fixed labels.
    EXPECT_EQ(fixed->Count(), 0u);
    EXPECT_FALSE(fixed->Next(label));
    fixed->Release();
}

TEST(MatterIdentity, RandomBytesComeFromTheHardwareGenerator) {
    run([] {
        uint8_t byte = 0;
        // The entropy callback rejects a null output and a zero length with non-zero results.
        EXPECT_NE(chip::Crypto::PYX::HardwareEntropySource(nullptr, nullptr, 4), 0);
        EXPECT_NE(chip::Crypto::PYX::HardwareEntropySource(nullptr, &byte, 0), 0);
        // The DRBG is seeded from the hardware source first; an empty span is then refused.
        ASSERT_EQ(chip::Crypto::PYX::InitHardwareEntropy(), CHIP_NO_ERROR);
        EXPECT_EQ(chip::Crypto::DRBG_get_bytes({}), CHIP_ERROR_INVALID_ARGUMENT);
        uint8_t first[32] = {};
        uint8_t second[32] = {};
        EXPECT_EQ(chip::Crypto::DRBG_get_bytes(first), CHIP_NO_ERROR);
        EXPECT_EQ(chip::Crypto::DRBG_get_bytes(second), CHIP_NO_ERROR);
        // Two draws differ, and the first is not all zero bytes.
        EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
        EXPECT_NE(std::memcmp(first, Bytes(32, 0).data(), sizeof first), 0);
    });
}

}  // namespace
