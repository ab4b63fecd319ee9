// The TLS crypto server over the link: the whole firmware in virtual time, the host peer sending
// channel-7 requests. Signatures are checked with OpenSSL against the slot's public key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli_system.h"
#include "k40host/link.h"
#include "k40host/tls.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "sim/flash/flash.h"

namespace {

using cli_system::CliSystem;
using Bytes = std::vector<uint8_t>;
namespace tls = k40host::tls;

constexpr uint32_t kSlot0 = 0x10;
constexpr uint32_t kSlot1 = 0x11;
constexpr uint32_t kScratchId = 0x20;  // a plain copy of a wrapped key, to derive its public key
constexpr size_t kPublicKeySize = 65;

// What the firmware actions share with the test body.
struct Provisioned {
    Bytes public_key[2];
    Bytes certificate;
};
Provisioned provisioned;
std::vector<Bytes> answers;  // channel-7 payloads from the device, in order

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

void write_record(uint32_t type, uint32_t id, uint32_t flags, const Bytes& data) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(data.size());
    std::memcpy(key->data, data.data(), data.size());
    ASSERT_EQ(kiro_hal_crypto_storage_write(key), KiroHalCryptoStatusOk);
    kiro_hal_crypto_storage_free(key);
}

Bytes read_record(KiroHalCryptoKeyType type, uint32_t id) {
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    Bytes data;
    if (kiro_hal_crypto_storage_read(key, type, id) == KiroHalCryptoStatusOk)
        data.assign(key->data, key->data + key->header.size);
    kiro_hal_crypto_storage_free(key);
    return data;
}

// Stores `private_key` under `id` (wrapped or not) and returns its public key, derived from a
// plain copy where the record is wrapped.
Bytes store_private_key(uint32_t id, const Bytes& private_key, bool wrapped) {
    const uint32_t plain_id = wrapped ? kScratchId : id;
    write_record(KiroHalCryptoKeyTypeEcdsaPriv256, plain_id, 0, private_key);
    KiroHalCryptoKey* key = kiro_hal_crypto_storage_alloc(KiroHalCryptoPartitionMain);
    EXPECT_EQ(kiro_hal_crypto_storage_read(key, KiroHalCryptoKeyTypeEcdsaPriv256, plain_id),
              KiroHalCryptoStatusOk);
    EXPECT_EQ(kiro_hal_crypto_storage_gen_asymmetric_pub_key(key), KiroHalCryptoStatusOk);
    kiro_hal_crypto_storage_free(key);
    if (wrapped)
        write_record(KiroHalCryptoKeyTypeEcdsaPriv256, id, KiroHalCryptoKeyFlagWrap, private_key);
    return read_record(KiroHalCryptoKeyTypeEcdsaPub256, plain_id);
}

// Slot 0: a plain key and a 700-byte certificate. Slot 1: a wrapped key (as `crypto gen_csr`
// stores them) and a certificate too large for an answer.
void provision_both_slots() {
    provisioned.public_key[0] = store_private_key(kSlot0, pattern(32, 1), false);
    provisioned.public_key[1] = store_private_key(kSlot1, pattern(32, 3), true);
    provisioned.certificate = pattern(700, 0x30);
    write_record(KiroHalCryptoKeyTypeCrtDerEcdsa256, kSlot0, 0, provisioned.certificate);
    write_record(KiroHalCryptoKeyTypeCrtDerEcdsa256, kSlot1, 0, pattern(801, 0x40));
}

bool openssl_verifies(const Bytes& public_point, const Bytes& message, const Bytes& signature) {
    // SubjectPublicKeyInfo of a P-256 key: the fixed prefix, then the uncompressed point.
    static const uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                      0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                      0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    if (public_point.size() != kPublicKeySize)
        return false;
    Bytes spki(std::begin(kPrefix), std::end(kPrefix));
    spki.insert(spki.end(), public_point.begin(), public_point.end());
    const uint8_t* cursor = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size()));
    if (key == nullptr)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

Bytes message_bytes(uint32_t type, uint32_t data_size, uint8_t slot, const Bytes& data) {
    Bytes bytes(tls::kHeaderSize, 0);
    std::memcpy(bytes.data(), &type, 4);
    std::memcpy(bytes.data() + 4, &data_size, 4);
    bytes[8] = slot;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

class TlsCryptoSystem : public ::testing::Test {
protected:
    CliSystem system;

    void SetUp() override {
        answers.clear();
        provisioned = {};
        std::string error;
        ASSERT_TRUE(simflash::flash_open("", &error)) << error;
        system.on_host([](k40host::Link& link) {
            link.set_channel_handler(tls::kTlsChannel, [](std::span<const uint8_t> payload) {
                answers.emplace_back(payload.begin(), payload.end());
            });
        });
    }

    size_t answers_awaited = 0;

    // Sends one payload and waits until the device has answered it.
    void request(const Bytes& payload) {
        const size_t expected = ++answers_awaited;
        send(payload);
        system.wait_until([expected] { return answers.size() >= expected; });
    }
    void send(const Bytes& payload) {
        system.on_host([payload](k40host::Link& link) { link.send(tls::kTlsChannel, payload); });
    }
};

tls::Answer answer(size_t index) {
    EXPECT_LT(index, answers.size());
    if (index >= answers.size())
        return {};
    const auto parsed = tls::parse_answer(answers[index]);
    EXPECT_TRUE(parsed.has_value()) << "answer " << index << " malformed";
    return parsed.value_or(tls::Answer{});
}

// Log lines of requests the server dropped on receipt.
size_t dropped_requests() {
    const std::string log = CliSystem::log();
    size_t dropped = 0;
    for (size_t at = log.find("Malformed request of"); at != std::string::npos;
         at = log.find("Malformed request of", at + 1))
        dropped++;
    return dropped;
}

void expect_error_answer(size_t index) {
    ASSERT_LT(index, answers.size());
    EXPECT_EQ(answers[index], message_bytes(0xFFFFFFFF, 0, 0, {})) << "answer " << index;
}

TEST_F(TlsCryptoSystem, SignsWithEitherSlotAndReturnsTheCertificate) {
    const Bytes full = pattern(800, 9);
    const Bytes short_message = {'h', 'i'};
    system.in_firmware(provision_both_slots);
    request(*tls::sign_request(0, full));           // 0
    request(*tls::sign_request(0, {}));             // 1
    request(*tls::sign_request(1, short_message));  // 2: the wrapped key
    request(tls::cert_request(0));                  // 3
    request(tls::cert_request(1));                  // 4: 801 bytes do not fit
    request(*tls::sign_request(2, short_message));  // 5
    request(tls::cert_request(2));                  // 6
    ASSERT_TRUE(system.run(60000)) << system.report();
    ASSERT_EQ(answers.size(), 7u);

    const struct {
        size_t index;
        uint8_t slot;
        const Bytes& message;
    } signatures[] = {{0, 0, full}, {1, 0, {}}, {2, 1, short_message}};
    for (const auto& expected : signatures) {
        const tls::Answer signed_answer = answer(expected.index);
        EXPECT_EQ(signed_answer.type, tls::MessageType::SignResponse) << expected.index;
        EXPECT_EQ(signed_answer.key_slot, expected.slot);
        EXPECT_TRUE(openssl_verifies(provisioned.public_key[expected.slot], expected.message,
                                     signed_answer.data))
            << "signature " << expected.index;
    }
    EXPECT_FALSE(openssl_verifies(provisioned.public_key[1], full, answer(0).data));

    EXPECT_EQ(answers[3], message_bytes(3, 700, 0, provisioned.certificate));
    for (size_t index : {4, 5, 6})
        expect_error_answer(index);
    const std::string log = CliSystem::log();
    EXPECT_NE(log.find("[TlsCryptoServer] \x1b[0mStart"), std::string::npos);
    EXPECT_NE(log.find("Sign error"), std::string::npos);
    EXPECT_NE(log.find("Get cert error"), std::string::npos);
}

// Types the host must not send get no answer; the next request is served as usual.
TEST_F(TlsCryptoSystem, ResponseTypesFromTheHostGetNoAnswer) {
    system.in_firmware(provision_both_slots);
    send(message_bytes(1, 2, 0, {1, 2}));
    send(message_bytes(3, 0, 0, {}));
    send(message_bytes(0xFFFFFFFF, 0, 0, {}));
    request(tls::cert_request(0));
    system.wait_ms(500);
    ASSERT_TRUE(system.run(60000)) << system.report();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answer(0).type, tls::MessageType::CertResponse);
}

// Malformed frames are dropped on receipt, with a log line each; nothing is answered or
// signed. With an empty key storage, a sign and a certificate request get the error answer.
TEST_F(TlsCryptoSystem, MalformedRequestsAreDroppedAndEmptySlotsAnswerError) {
    const Bytes eight(8, 0);
    const std::vector<Bytes> malformed = {
        {},                                      // no header
        Bytes(11, 0),                            // part of a header
        message_bytes(0, 1, 0, {}),              // data_size larger than the frame
        message_bytes(0, 0, 0, {1}),             // data_size smaller than the frame
        message_bytes(0, 801, 0, Bytes(801)),    // above 800 bytes
        message_bytes(0, 0xFFFFFFFF, 0, {}),     // near 2^32
        message_bytes(0, 0xFFFFFFF4, 0, eight),  // 12 + data_size wraps in 32 bits
        message_bytes(2, 1007, 0, Bytes(1007)),  // a whole frame
    };
    for (const Bytes& payload : malformed)
        send(payload);
    request(*tls::sign_request(0, Bytes{0x78}));
    request(tls::cert_request(0));
    system.wait_ms(500);
    ASSERT_TRUE(system.run(60000)) << system.report();
    ASSERT_EQ(answers.size(), 2u);
    expect_error_answer(0);
    expect_error_answer(1);
    EXPECT_EQ(dropped_requests(), malformed.size());
}

// Random payloads of every length the link carries (0 to 1019 bytes): none is a whole request,
// none is answered; then a certificate request is served.
TEST_F(TlsCryptoSystem, EveryPayloadLengthWithRandomContentIsDropped) {
    system.in_firmware(provision_both_slots);
    std::mt19937 random(16);
    for (size_t length = 0; length <= 1019; ++length) {
        Bytes payload(length);
        for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(random());
        send(payload);
    }
    request(tls::cert_request(0));
    ASSERT_TRUE(system.run(600000)) << system.report();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], message_bytes(3, 700, 0, provisioned.certificate));
    EXPECT_EQ(dropped_requests(), 1020u);
}

}  // namespace
