// AES-128-CCM, the stack's authenticated encryption (message privacy uses 13-byte nonces and
// 16-byte tags). Nonces of 7 to 13 bytes and even tag lengths of 4 to 16 bytes are accepted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"

namespace chip::Crypto {

constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kAES_CCM128_Nonce_Length = 13;
constexpr size_t kAES_CCM128_Tag_Length = 16;

// `ciphertext` receives `plaintext_length` bytes (it may be `plaintext` itself); `tag` receives
// `tag_length` bytes.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* key, size_t key_length,
                           const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length);

// CHIP_ERROR_INTEGRITY_CHECK_FAILED when the tag does not match; `plaintext` is then zeroed.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const uint8_t* key, size_t key_length, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext);

}  // namespace chip::Crypto
