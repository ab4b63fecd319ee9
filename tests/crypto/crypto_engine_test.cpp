// The crypto engine through the NWP: results checked against Mbed TLS on the host, wrapped keys,
// the device binding of wrapping, the random generator's retries, and the time requests take.
#include <gtest/gtest.h>

#include <mbedtls/aes.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto_run.h"
#include "kiro_hal/kiro_hal_crypto.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"
#include "platform/sl_si91x_crypto.h"
#include "sim/nwp/crypto_engine.h"
#include "sim/world.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is seed + 13·i, truncated to 8 bits. For example, pattern(3, 9) is {9, 22, 35}. This
// gives fixed, distinct inputs for each test.
Bytes pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

Bytes host_aes(KiroHalCryptoAesMode mode, const Bytes& key, const Bytes& iv, const Bytes& input) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key.data(), static_cast<unsigned>(key.size() * 8));
    Bytes output(input.size());
    // mbedtls advances the IV buffer in CBC and CTR, so a copy is used and the caller's IV stays
    // as given.
    Bytes chain(iv);
    if (mode == KiroHalCryptoAesModeCBC) {
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, input.size(), chain.data(), input.data(),
                              output.data());
    } else if (mode == KiroHalCryptoAesModeECB) {
        // ECB works block by block, so the input length must be a multiple of 16; here it is
        // always 64.
        for (size_t at = 0; at < input.size(); at += 16)
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, &input[at], &output[at]);
    } else {
        size_t offset = 0;
        uint8_t stream[16];
        // CTR uses the encryption key schedule for both directions. `offset` and `stream` carry
        // the keystream state from one block to the next.
        mbedtls_aes_crypt_ctr(&aes, input.size(), &offset, chain.data(), stream, input.data(),
                              output.data());
    }
    mbedtls_aes_free(&aes);
    return output;
}

TEST(CryptoEngine, AesModesAndKeySizesMatchMbedTlsPlainAndWrapped) {
    cryptotest::run([] {
        const Bytes iv = pattern(16, 9);
        const Bytes message = pattern(64, 1);
        for (auto mode :
             {KiroHalCryptoAesModeCBC, KiroHalCryptoAesModeECB, KiroHalCryptoAesModeCTR}) {
            for (size_t key_size : {16u, 24u, 32u}) {
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " key " << key_size);
                Bytes key = pattern(key_size, 77);
                const Bytes expected = host_aes(mode, key, iv, message);
                Bytes padded = key;
                // The key is zero-padded to 32 bytes for wrapping. The size passed is rounded up
                // to a multiple of 16, so 16 stays 16 while 24 and 32 both become 32.
                padded.resize(32, 0);
                Bytes wrapped(32);
                ASSERT_TRUE(kiro_hal_crypto_wrap_key((key_size + 15) / 16 * 16, padded.data(),
                                                     wrapped.data()));
                for (auto wrapping : {KiroHalCryptoWrappingModeOff, KiroHalCryptoWrappingModeOn}) {
                    // The same init gets the raw key when wrapping is off and the wrapped bytes
                    // when it is on. The key size stays the unwrapped length in both cases.
                    uint8_t* key_bytes =
                        wrapping == KiroHalCryptoWrappingModeOn ? wrapped.data() : key.data();
                    KiroHalCryptoAes* aes =
                        kiro_hal_crypto_aes_init(mode, key_bytes, key_size, wrapping);
                    Bytes iv_copy(iv);
                    Bytes input(message);
                    Bytes output(message.size());
                    ASSERT_TRUE(kiro_hal_crypto_aes_encrypt(aes, iv_copy.data(), input.data(), 64,
                                                            output.data()));
                    EXPECT_EQ(output, expected);
                    Bytes back(message.size());
                    ASSERT_TRUE(kiro_hal_crypto_aes_decrypt(aes, iv_copy.data(), output.data(), 64,
                                                            back.data()));
                    EXPECT_EQ(back, message);
                    kiro_hal_crypto_aes_deinit(aes);
                }
            }
        }
    });
}

TEST(CryptoEngine, HmacAndShaMatchMbedTls) {
    cryptotest::run([] {
        // The loop's mode index 0 to 3 is paired with this table's order (SHA-1, SHA-256, SHA-384,
        // SHA-512).
        const mbedtls_md_type_t hmac_types[] = {MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA256,
                                                MBEDTLS_MD_SHA384, MBEDTLS_MD_SHA512};
        Bytes message = pattern(300, 3);
        for (int mode = 0; mode < 4; ++mode) {
            for (size_t key_size : {2u, 20u, 64u, 200u}) {
                SCOPED_TRACE(testing::Message() << "hmac mode " << mode << " key " << key_size);
                const mbedtls_md_info_t* info = mbedtls_md_info_from_type(hmac_types[mode]);
                Bytes key = pattern(key_size, 5);
                Bytes expected(mbedtls_md_get_size(info));
                mbedtls_md_hmac(info, key.data(), key.size(), message.data(), message.size(),
                                expected.data());
                // Room for the key plus one extra 16-byte block, enough for the sizes the wrap
                // returns.
                Bytes wrapped(key_size + 16);
                size_t wrapped_size = 0;
                ASSERT_TRUE(kiro_hal_crypto_hmac_wrap_key(
                    static_cast<uint32_t>(key_size), key.data(),
                    static_cast<KiroHalCryptoHmacShaMode>(mode), wrapped.data(), &wrapped_size));
                // The wrapped size is always the next multiple of 16 above the key size, adding a
                // full block when the size is already a multiple. So 2 gives 16, 20 gives 32, 64
                // gives 80 and 200 gives 208.
                EXPECT_EQ(wrapped_size, (key_size / 16 + 1) * 16);
                for (auto wrapping : {KiroHalCryptoWrappingModeOff, KiroHalCryptoWrappingModeOn}) {
                    const bool on = wrapping == KiroHalCryptoWrappingModeOn;
                    KiroHalCryptoHmac* hmac = kiro_hal_crypto_hmac_init(
                        static_cast<KiroHalCryptoHmacShaMode>(mode),
                        on ? wrapped.data() : key.data(), on ? wrapped_size : key_size, wrapping);
                    Bytes digest(expected.size());
                    ASSERT_TRUE(kiro_hal_crypto_hmac_digest(hmac, message.data(), 300,
                                                            digest.data(), digest.size()));
                    EXPECT_EQ(digest, expected);
                    kiro_hal_crypto_hmac_deinit(hmac);
                }
            }
        }
        const std::pair<KiroHalCryptoShaMode, mbedtls_md_type_t> sha[] = {
            {KiroHalCryptoShaModeSha1, MBEDTLS_MD_SHA1},
            {KiroHalCryptoShaModeSha256, MBEDTLS_MD_SHA256},
            {KiroHalCryptoShaModeSha384, MBEDTLS_MD_SHA384},
            {KiroHalCryptoShaModeSha512, MBEDTLS_MD_SHA512},
            {KiroHalCryptoShaModeSha244, MBEDTLS_MD_SHA224},
        };
        for (const auto& [mode, type] : sha) {
            const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
            Bytes expected(mbedtls_md_get_size(info));
            mbedtls_md(info, message.data(), message.size(), expected.data());
            Bytes digest(expected.size());
            ASSERT_TRUE(
                kiro_hal_crypto_sha(mode, message.data(), 300, digest.data(), digest.size()));
            EXPECT_EQ(digest, expected) << int(mode);
        }
    });
}

// The uncompressed public point of a private key, on the host.
Bytes host_public_key(mbedtls_ecp_group_id group_id, const Bytes& private_key) {
    mbedtls_ecp_keypair pair;
    mbedtls_ecp_keypair_init(&pair);
    mbedtls_ecp_read_key(group_id, &pair, private_key.data(), private_key.size());
    // Computes Q = d·G, so Q is the public point belonging to the private scalar.
    mbedtls_ecp_mul(&pair.grp, &pair.Q, &pair.d, &pair.grp.G, nullptr, nullptr);
    Bytes point(65);
    size_t length = 0;
    mbedtls_ecp_point_write_binary(&pair.grp, &pair.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                   point.data(), point.size());
    mbedtls_ecp_keypair_free(&pair);
    // The uncompressed form is 1 + 2 × the coordinate size: 65 bytes for P-256 and 57 for P-224.
    // The 65-byte buffer is trimmed to the length written.
    point.resize(length);
    return point;
}

bool host_verify(mbedtls_ecp_group_id group_id, const Bytes& point, mbedtls_md_type_t hash_type,
                 const Bytes& message, const Bytes& signature) {
    mbedtls_ecdsa_context context;
    mbedtls_ecdsa_init(&context);
    mbedtls_ecp_group_load(&context.grp, group_id);
    mbedtls_ecp_point_read_binary(&context.grp, &context.Q, point.data(), point.size());
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(hash_type);
    Bytes hash(mbedtls_md_get_size(info));
    mbedtls_md(info, message.data(), message.size(), hash.data());
    // The message is hashed with the given hash, and the DER signature is checked against that
    // digest.
    const bool ok = mbedtls_ecdsa_read_signature(&context, hash.data(), hash.size(),
                                                 signature.data(), signature.size()) == 0;
    mbedtls_ecdsa_free(&context);
    return ok;
}

Bytes sign(const Bytes& key, uint32_t key_mode, KiroHalCryptoEcdsaMode mode,
           KiroHalCryptoWrappingMode wrapping, Bytes message) {
    // The key and the message are copies, because the HAL calls take non-const pointers.
    Bytes copy(key);
    KiroHalCryptoEcdsa* ecdsa =
        kiro_hal_crypto_ecdsa_sign_init(mode, copy.data(), key_mode, wrapping);
    Bytes signature(KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE);
    size_t length = signature.size();
    const bool ok = kiro_hal_crypto_ecdsa_sign(
        ecdsa, message.data(), static_cast<uint16_t>(message.size()), signature.data(), &length);
    kiro_hal_crypto_ecdsa_deinit(ecdsa);
    // A failed sign returns an empty vector. Callers check for that rather than getting a separate
    // flag.
    signature.resize(ok ? length : 0);
    return signature;
}

TEST(CryptoEngine, EcdsaSignaturesVerifyOnTheHostAndInTheEngine) {
    cryptotest::run([] {
        const Bytes message = pattern(100, 40);
        const mbedtls_md_type_t hashes[] = {MBEDTLS_MD_SHA256, MBEDTLS_MD_SHA384,
                                            MBEDTLS_MD_SHA512};
        for (uint32_t key_mode : {28u, 32u}) {
            // The key mode doubles as the key length in bytes: 28 selects P-224 and 32 selects
            // P-256.
            const auto group = key_mode == 28 ? MBEDTLS_ECP_DP_SECP224R1 : MBEDTLS_ECP_DP_SECP256R1;
            const Bytes key = pattern(key_mode, 0x21);
            Bytes point = host_public_key(group, key);
            Bytes padded(key);
            padded.resize(32, 0);
            Bytes wrapped(32);
            // Both curves wrap a 32-byte zero-padded key, even when the key itself is 28 bytes.
            ASSERT_TRUE(kiro_hal_crypto_wrap_key(32, padded.data(), wrapped.data()));
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(testing::Message() << "key " << key_mode << " mode " << mode);
                // ECDSA modes 0 to 2 are paired with the `hashes` table order (SHA-256, SHA-384,
                // SHA-512).
                const auto ecdsa_mode = static_cast<KiroHalCryptoEcdsaMode>(mode);
                for (const Bytes& signature :
                     {sign(key, key_mode, ecdsa_mode, KiroHalCryptoWrappingModeOff, message),
                      sign(wrapped, key_mode, ecdsa_mode, KiroHalCryptoWrappingModeOn, message)}) {
                    ASSERT_FALSE(signature.empty());
                    EXPECT_TRUE(host_verify(group, point, hashes[mode], message, signature));
                    KiroHalCryptoEcdsa* verify = kiro_hal_crypto_ecdsa_verify_init(
                        ecdsa_mode, point.data(), static_cast<uint32_t>(point.size()));
                    Bytes input(message);
                    Bytes copy(signature);
                    EXPECT_TRUE(kiro_hal_crypto_ecdsa_verify(verify, input.data(), 100, copy.data(),
                                                             copy.size()));
                    // Flipping one bit of the message must make the engine's verify fail.
                    input[0] ^= 1;
                    EXPECT_FALSE(kiro_hal_crypto_ecdsa_verify(verify, input.data(), 100,
                                                              copy.data(), copy.size()));
                    kiro_hal_crypto_ecdsa_deinit(verify);
                }
            }
        }
    });
    // The failed verifications of the flipped messages leave this line in the firmware log.
    EXPECT_NE(cryptotest::log().find("[D][Crypto] \x1b[0mFailed to verify data"),
              std::string::npos);
}

// This is global because the lambda given to cryptotest::run captures nothing.
std::string other_device_dir;

// The same wrapped bytes on a device with another secret give no valid signature.
TEST(CryptoEngine, WrappedKeysWorkOnlyOnTheDeviceThatWrappedThem) {
    char pattern_dir[] = "/tmp/k40-crypto-device-XXXXXX";
    ASSERT_NE(mkdtemp(pattern_dir), nullptr);
    other_device_dir = pattern_dir;
    cryptotest::run([] {
        const Bytes key = pattern(32, 0x33);
        const Bytes point = host_public_key(MBEDTLS_ECP_DP_SECP256R1, key);
        Bytes plain(key);
        Bytes wrapped(32);
        ASSERT_TRUE(kiro_hal_crypto_wrap_key(32, plain.data(), wrapped.data()));
        const Bytes message = pattern(50, 1);
        EXPECT_TRUE(host_verify(
            MBEDTLS_ECP_DP_SECP256R1, point, MBEDTLS_MD_SHA256, message,
            sign(wrapped, 32, KiroHalCryptoEcdsaModeSha256, KiroHalCryptoWrappingModeOn, message)));
        // Another device: a secret of its own in its state directory.
        std::string error;
        // Loading a state directory switches the simulated NWP to that directory's device secret.
        ASSERT_TRUE(simnwp::crypto_identity_load(other_device_dir, &error)) << error;
        const Bytes elsewhere =
            sign(wrapped, 32, KiroHalCryptoEcdsaModeSha256, KiroHalCryptoWrappingModeOn, message);
        // Under another secret, signing may fail outright or produce a signature that does not
        // verify. Either way is accepted.
        EXPECT_TRUE(elsewhere.empty() || !host_verify(MBEDTLS_ECP_DP_SECP256R1, point,
                                                      MBEDTLS_MD_SHA256, message, elsewhere));
        Bytes rewrapped(32);
        ASSERT_TRUE(kiro_hal_crypto_wrap_key(32, plain.data(), rewrapped.data()));
        EXPECT_NE(rewrapped, wrapped);
        // The directory keeps that device's secret: loading it again gives the same device.
        ASSERT_TRUE(simnwp::crypto_identity_load(other_device_dir, &error)) << error;
        Bytes again(32);
        ASSERT_TRUE(kiro_hal_crypto_wrap_key(32, plain.data(), again.data()));
        // The same directory gives the same secret, and wrapping the same key under it gives the
        // same bytes.
        EXPECT_EQ(again, rewrapped);
    });
    std::filesystem::remove_all(other_device_dir);
}

// The generator answers "not ready" now and then, never twice in a row; gen_random_buf retries.
TEST(CryptoEngine, RandomGeneratorRetriesWhenNotReady) {
    cryptotest::run([] {
        uint32_t words[256];
        // Before entropy and a key are set, the generator refuses with INVALID_STATE.
        EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_INVALID_STATE);
        ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
        const uint32_t key[4] = {1, 2, 3, 4};
        ASSERT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
        int not_ready = 0;
        sl_status_t previous = SL_STATUS_OK;
        for (int i = 0; i < 200; ++i) {
            const sl_status_t status = sl_si91x_trng_get_random_num(words, 64);
            ASSERT_TRUE(status == SL_STATUS_OK || status == SL_STATUS_SI91X_TRNG_NOT_READY);
            // NOT_READY never comes twice in a row. More than 10 in 200 calls shows that it does
            // occur.
            ASSERT_FALSE(status == SL_STATUS_SI91X_TRNG_NOT_READY && previous == status);
            not_ready += status == SL_STATUS_SI91X_TRNG_NOT_READY;
            previous = status;
        }
        EXPECT_GT(not_ready, 10);
        Bytes first(1024);
        Bytes second(1024);
        // The lengths run 1, 21, 41 and so on up to 981. Most are not multiples of 4, and each
        // call has to ride out the NOT_READY answers.
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(kiro_hal_crypto_storage_gen_random_buf(first.data(), 1 + i * 20),
                      KiroHalCryptoStatusOk);
        ASSERT_EQ(kiro_hal_crypto_storage_gen_random_buf(first.data(), 1024),
                  KiroHalCryptoStatusOk);
        ASSERT_EQ(kiro_hal_crypto_storage_gen_random_buf(second.data(), 1024),
                  KiroHalCryptoStatusOk);
        // Two 1024-byte draws must differ, and neither may be all zero.
        EXPECT_NE(first, second);
        EXPECT_NE(first, Bytes(1024, 0));
    });
}

// Requests take the NWP's time (docs/nwp_crypto.md).
TEST(CryptoEngine, RequestsTakeSimulatedTime) {
    cryptotest::run([] {
        Bytes key = pattern(32, 0x33);
        const uint64_t start = sim_clock_now_ns();
        EXPECT_FALSE(sign(key, 32, KiroHalCryptoEcdsaModeSha256, KiroHalCryptoWrappingModeOff,
                          pattern(10, 0))
                         .empty());
        // One plain P-256 SHA-256 sign must advance the simulated clock by at least 3 ms and less
        // than 4 ms.
        EXPECT_GE(sim_clock_now_ns() - start, 3'000'000u);
        EXPECT_LT(sim_clock_now_ns() - start, 4'000'000u);
    });
}

}  // namespace
