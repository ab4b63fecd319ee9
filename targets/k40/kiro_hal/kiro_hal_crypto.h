#pragma once
// The crypto engine: AES, ECDSA, HMAC, SHA and key wrapping, all executed by the NWP. Keys are
// passed in plain or wrapped by the NWP (KiroHalCryptoWrappingModeOn); a wrapped key works only
// through the engine, on the device that wrapped it. Bad arguments are fatal checks; results say
// whether the NWP did the work.
#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    KiroHalCryptoAesModeCBC = 0,
    KiroHalCryptoAesModeECB = 1,
    KiroHalCryptoAesModeCTR = 2,
} KiroHalCryptoAesMode;

typedef enum : uint8_t {
    KiroHalCryptoEcdsaModeSha256 = 0,
    KiroHalCryptoEcdsaModeSha384 = 1,
    KiroHalCryptoEcdsaModeSha512 = 2,
} KiroHalCryptoEcdsaMode;

typedef enum : uint8_t {
    KiroHalCryptoHmacShaModeSha1 = 0,
    KiroHalCryptoHmacShaModeSha256 = 1,
    KiroHalCryptoHmacShaModeSha384 = 2,
    KiroHalCryptoHmacShaModeSha512 = 3,
} KiroHalCryptoHmacShaMode;

typedef enum : uint8_t {
    KiroHalCryptoShaModeSha1 = 0,
    KiroHalCryptoShaModeSha256 = 1,
    KiroHalCryptoShaModeSha384 = 2,
    KiroHalCryptoShaModeSha512 = 3,
    KiroHalCryptoShaModeSha244 = 4,  // SHA-224
    KiroHalCryptoShaModeMAX = 5,
} KiroHalCryptoShaMode;

typedef enum : uint8_t {
    KiroHalCryptoWrappingModeOff = 0,
    KiroHalCryptoWrappingModeOn = 1,
} KiroHalCryptoWrappingMode;

typedef struct KiroHalCryptoAes KiroHalCryptoAes;
typedef struct KiroHalCryptoEcdsa KiroHalCryptoEcdsa;
typedef struct KiroHalCryptoHmac KiroHalCryptoHmac;

constexpr size_t KIRO_HAL_CRYPTO_MAX_DATA_SIZE = 1400;
constexpr size_t KIRO_HAL_CRYPTO_ECDSA_MAX_SIGNATURE_SIZE = 72;  // DER

// `key_size` 16, 24 or 32. A wrapped key's buffer holds key_size rounded up to 16 bytes. The
// handle keeps a copy of the key until aes_deinit, which erases it.
KiroHalCryptoAes* kiro_hal_crypto_aes_init(KiroHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           KiroHalCryptoWrappingMode wrapping_mode);
// `input_length` a multiple of 16, at most 1400; `iv` (16 bytes) required except in ECB.
bool kiro_hal_crypto_aes_encrypt(KiroHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                 uint16_t input_length, uint8_t* output);
bool kiro_hal_crypto_aes_decrypt(KiroHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                 uint16_t input_length, uint8_t* output);
void kiro_hal_crypto_aes_deinit(KiroHalCryptoAes* handle);

// `key_mode`: the private key's size, 28 (secp224r1) or 32 (secp256r1). A wrapped key's buffer
// holds 32 bytes either way.
KiroHalCryptoEcdsa* kiro_hal_crypto_ecdsa_sign_init(KiroHalCryptoEcdsaMode mode, uint8_t* key,
                                                    uint32_t key_mode,
                                                    KiroHalCryptoWrappingMode wrapping_mode);
// `key_mode`: the uncompressed public point's size, 57 or 65.
KiroHalCryptoEcdsa* kiro_hal_crypto_ecdsa_verify_init(KiroHalCryptoEcdsaMode mode,
                                                      uint8_t* public_key, uint32_t key_mode);
// Signs the message (hashed by the NWP); the signature is DER. `output_length`: in, the room at
// `output`; out, the signature's length.
bool kiro_hal_crypto_ecdsa_sign(KiroHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
bool kiro_hal_crypto_ecdsa_verify(KiroHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, size_t signature_length);
void kiro_hal_crypto_ecdsa_deinit(KiroHalCryptoEcdsa* handle);

// A wrapped HMAC key is the output of kiro_hal_crypto_hmac_wrap_key, `key_size` its wrapped size.
KiroHalCryptoHmac* kiro_hal_crypto_hmac_init(KiroHalCryptoHmacShaMode mode, uint8_t* key,
                                             size_t key_size,
                                             KiroHalCryptoWrappingMode wrapping_mode);
// `output_length` must be the mode's digest size (20, 32, 48, 64).
bool kiro_hal_crypto_hmac_digest(KiroHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length);
void kiro_hal_crypto_hmac_deinit(KiroHalCryptoHmac* handle);

// `digest_length` must be the mode's digest size (20, 32, 48, 64, 28).
bool kiro_hal_crypto_sha(KiroHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length,
                         uint8_t* digest, size_t digest_length);

// Wraps without padding: `key_size` a multiple of 16, at most 1400; the output has the same size.
bool kiro_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
// Wraps an HMAC key with padding (1 to 16 bytes, so the output has room for key_size rounded up
// to the next multiple of 16 above it) and reports the wrapped size.
bool kiro_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, KiroHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);
// The size kiro_hal_crypto_hmac_wrap_key makes of a `key_size`-byte key.
size_t kiro_hal_crypto_hmac_wrapped_size(uint32_t key_size);
