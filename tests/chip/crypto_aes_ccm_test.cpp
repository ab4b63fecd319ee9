/*
 * Checks the AES-CCM wrappers against a published vector with an 8-byte tag and a 13-byte nonce.
 * Encrypt writes both ciphertext and tag, and decrypt must recover the plaintext from them. A
 * second test alters ciphertext or associated data and expects an integrity error. It also expects
 * bad key, nonce and tag sizes to be refused, and an empty message to succeed.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "chip/crypto/crypto_pal.h"

namespace {

using namespace chip::Crypto;

// RFC 3610, packet vector #1 (8-byte tag, 13-byte nonce).
constexpr std::array<uint8_t, 16> kKey = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                          0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
constexpr std::array<uint8_t, 13> kNonce = {0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00,
                                            0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr std::array<uint8_t, 8> kAad = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
constexpr std::array<uint8_t, 23> kPlain = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                            0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
constexpr std::array<uint8_t, 23> kCipher = {0x58, 0x8C, 0x97, 0x9A, 0x61, 0xC6, 0x63, 0xD2,
                                             0xF0, 0x66, 0xD0, 0xC2, 0xC0, 0xF9, 0x89, 0x80,
                                             0x6D, 0x5F, 0x6B, 0x61, 0xDA, 0xC3, 0x84};
constexpr std::array<uint8_t, 8> kTag = {0x17, 0xE8, 0xD1, 0x2C, 0xFD, 0xF9, 0x26, 0xE0};

TEST(CryptoAesCcm, PublishedVectorEncryptsAndDecrypts) {
    std::array<uint8_t, 23> out{};
    std::array<uint8_t, 8> tag{};
    ASSERT_EQ(AES_CCM_encrypt(kPlain.data(), kPlain.size(), kAad.data(), kAad.size(), kKey.data(),
                              kKey.size(), kNonce.data(), kNonce.size(), out.data(), tag.data(),
                              tag.size()),
              CHIP_NO_ERROR);
    // Ciphertext and tag are compared separately because the tag goes to its own buffer, whose
    // size sets the tag length.
    EXPECT_EQ(out, kCipher);
    EXPECT_EQ(tag, kTag);
    std::array<uint8_t, 23> plain{};
    ASSERT_EQ(AES_CCM_decrypt(kCipher.data(), kCipher.size(), kAad.data(), kAad.size(), kTag.data(),
                              kTag.size(), kKey.data(), kKey.size(), kNonce.data(), kNonce.size(),
                              plain.data()),
              CHIP_NO_ERROR);
    EXPECT_EQ(plain, kPlain);
}

TEST(CryptoAesCcm, TamperingFailsTheTagAndBadParametersAreRefused) {
    // Offsets 0 and 22 flip the low bit of the first and last ciphertext bytes. Offset 26 lies
    // past the 23 ciphertext bytes and flips AAD byte 26 - 23 = 3, showing the tag also covers the
    // associated data.
    for (size_t flip : {size_t{0}, size_t{22}, size_t{23 + 3}}) {
        std::array<uint8_t, 23> cipher = kCipher;
        std::array<uint8_t, 8> tag = kTag;
        std::array<uint8_t, 8> aad = kAad;
        if (flip < cipher.size()) {
            cipher[flip] ^= 1;
        } else {
            aad[flip - cipher.size()] ^= 1;
        }
        std::array<uint8_t, 23> plain{};
        EXPECT_EQ(AES_CCM_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag.data(),
                                  tag.size(), kKey.data(), kKey.size(), kNonce.data(),
                                  kNonce.size(), plain.data()),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED)
            << flip;
    }
    std::array<uint8_t, 23> out{};
    std::array<uint8_t, 16> tag{};
    // Each call has exactly one bad size: a 15-byte key, then a 14-byte nonce, then a 3-byte tag.
    // The 16-byte tag buffer serves the 16-byte requests.
    EXPECT_EQ(AES_CCM_encrypt(kPlain.data(), kPlain.size(), nullptr, 0, kKey.data(), 15,
                              kNonce.data(), kNonce.size(), out.data(), tag.data(), 16),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(AES_CCM_encrypt(kPlain.data(), kPlain.size(), nullptr, 0, kKey.data(), 16,
                              kNonce.data(), 14, out.data(), tag.data(), 16),
              CHIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(AES_CCM_encrypt(kPlain.data(), kPlain.size(), nullptr, 0, kKey.data(), 16,
                              kNonce.data(), 13, out.data(), tag.data(), 3),
              CHIP_ERROR_INVALID_ARGUMENT);
    // Empty message: tag only.
    EXPECT_EQ(AES_CCM_encrypt(nullptr, 0, nullptr, 0, kKey.data(), 16, kNonce.data(), 13, nullptr,
                              tag.data(), 16),
              CHIP_NO_ERROR);
}

}  // namespace
