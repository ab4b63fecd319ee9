#pragma once
// The NWP's crypto accelerators, key wrapping and true random generator. Each call is one NWP
// request that blocks until the NWP answers (status 0 on success). The NWP computes with keys the
// caller passes in plain, or with keys it wrapped earlier under its device-unique wrapping key,
// which never leaves the NWP: a wrapped key is usable only through these calls, on this device.
#include <stddef.h>
#include <stdint.h>

#include "platform/sl_status.h"

constexpr sl_status_t SL_STATUS_SI91X_TRNG_NOT_READY = 0xB62;           // no fresh entropy yet
constexpr sl_status_t SL_STATUS_SI91X_ECDSA_INVALID_SIGNATURE = 0xB68;  // the verify ran: bad

constexpr uint32_t SL_SI91X_MAX_DATA_SIZE = 1400;  // message, key or random bytes per request
constexpr uint32_t SL_SI91X_WRAP_IV_SIZE = 16;

// How a key reaches the NWP.
typedef enum : uint32_t {
    SL_SI91X_TRANSPARENT_KEY = 0,  // the key bytes themselves
    SL_SI91X_WRAPPED_KEY = 1,      // bytes the NWP wrapped earlier
} sl_si91x_crypto_key_type_t;

typedef enum : uint32_t {
    SL_SI91X_WRAP_IV_ECB_MODE = 0,
    SL_SI91X_WRAP_IV_CBC_MODE = 1,
} sl_si91x_wrap_iv_mode_t;

typedef struct {
    sl_si91x_crypto_key_type_t key_type;
    // Plain keys: the key's size. Keys wrapped without padding (AES, ECDSA): the key's own size;
    // the NWP reads it rounded up to a multiple of 16. Keys wrapped with padding (HMAC): the
    // wrapped size.
    uint32_t key_size;
    sl_si91x_wrap_iv_mode_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];  // CBC wrap-IV mode only
    const uint8_t* key;
} sl_si91x_key_descriptor_t;

// --- AES
// ------------------------------------------------------------------------------------------
typedef enum : uint8_t {
    SL_SI91X_AES_CBC = 1,
    SL_SI91X_AES_ECB = 2,
    SL_SI91X_AES_CTR = 3
} sl_si91x_aes_mode_t;
typedef enum : uint8_t {
    SL_SI91X_AES_ENCRYPT = 1,
    SL_SI91X_AES_DECRYPT = 2
} sl_si91x_aes_operation_t;

typedef struct {
    sl_si91x_aes_mode_t aes_mode;
    sl_si91x_aes_operation_t operation;
    uint16_t msg_length;  // a multiple of 16, at most SL_SI91X_MAX_DATA_SIZE
    const uint8_t* msg;
    const uint8_t* iv;              // 16 bytes; not used in ECB
    sl_si91x_key_descriptor_t key;  // key_size 16, 24 or 32
} sl_si91x_aes_config_t;

// Writes msg_length bytes to `output`.
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

// --- ECDSA
// ----------------------------------------------------------------------------------------
typedef enum : uint8_t {
    SL_SI91X_ECDSA_SIGN = 2,
    SL_SI91X_ECDSA_VERIFY = 3
} sl_si91x_ecdsa_operation_t;
typedef enum : uint8_t {
    SL_SI91X_ECC_SECP224R1 = 1,
    SL_SI91X_ECC_SECP256R1 = 2,
} sl_si91x_ecc_curve_t;
typedef enum : uint8_t {
    SL_SI91X_ECDSA_SHA_256 = 1,
    SL_SI91X_ECDSA_SHA_384 = 2,
    SL_SI91X_ECDSA_SHA_512 = 3,
} sl_si91x_ecdsa_sha_mode_t;

constexpr uint32_t SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE = 72;  // DER, secp256r1

typedef struct {
    sl_si91x_ecdsa_operation_t operation;
    sl_si91x_ecc_curve_t curve;
    sl_si91x_ecdsa_sha_mode_t sha_mode;
    uint16_t msg_length;  // the message, hashed by the NWP with sha_mode
    const uint8_t* msg;
    // Sign: the private key (28 or 32 bytes). Verify: the public key as an uncompressed point
    // (57 or 65 bytes), always transparent.
    sl_si91x_key_descriptor_t key;
    // Verify: the DER signature to check.
    const uint8_t* signature;
    uint32_t signature_length;
    // Sign: receives the DER signature's length.
    uint32_t* signature_length_out;
} sl_si91x_ecdsa_config_t;

// Sign writes the DER signature (at most SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE bytes) to `output`;
// verify writes nothing and answers SL_STATUS_SI91X_ECDSA_INVALID_SIGNATURE for a bad one.
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output);

// --- HMAC and SHA
// ---------------------------------------------------------------------------------
typedef enum : uint8_t {
    SL_SI91X_HMAC_SHA_1 = 1,
    SL_SI91X_HMAC_SHA_256 = 2,
    SL_SI91X_HMAC_SHA_384 = 3,
    SL_SI91X_HMAC_SHA_512 = 4,
} sl_si91x_hmac_mode_t;

typedef struct {
    sl_si91x_hmac_mode_t hmac_mode;
    uint16_t msg_length;
    const uint8_t* msg;
    sl_si91x_key_descriptor_t key;  // at most SL_SI91X_MAX_DATA_SIZE bytes
} sl_si91x_hmac_config_t;

// Writes the digest (20, 32, 48 or 64 bytes by mode) to `output`.
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);

typedef enum : uint8_t {
    SL_SI91X_SHA_1 = 1,
    SL_SI91X_SHA_256 = 2,
    SL_SI91X_SHA_384 = 3,
    SL_SI91X_SHA_512 = 4,
    SL_SI91X_SHA_224 = 5,
} sl_si91x_sha_mode_t;

// Writes the digest (20, 32, 48, 64 or 28 bytes by mode) to `digest`.
sl_status_t sl_si91x_sha(sl_si91x_sha_mode_t sha_mode, const uint8_t* msg, uint16_t msg_length,
                         uint8_t* digest);

// --- Key wrapping
// ---------------------------------------------------------------------------------
typedef enum : uint8_t { SL_SI91X_PADDING_OFF = 0, SL_SI91X_PADDING_ON = 1 } sl_si91x_padding_t;

typedef struct {
    uint32_t key_type;  // 0: a key for the accelerators
    sl_si91x_padding_t padding;
    sl_si91x_hmac_mode_t hmac_mode;  // with padding: the HMAC key's mode
    sl_si91x_wrap_iv_mode_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint32_t key_size;  // padding off: a multiple of 16; at most SL_SI91X_MAX_DATA_SIZE
    const uint8_t* key;
} sl_si91x_wrap_config_t;

// The wrapped size: key_size without padding; with padding, key_size rounded up to the next
// multiple of 16 above it (1 to 16 bytes of padding).
constexpr uint32_t sl_si91x_wrapped_size(uint32_t key_size, sl_si91x_padding_t padding) {
    return padding == SL_SI91X_PADDING_ON ? (key_size / 16 + 1) * 16 : key_size;
}

// Writes sl_si91x_wrapped_size(key_size, padding) bytes to `output`.
sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output);

// --- True random generator
// ------------------------------------------------------------------------ Checks the generator's
// entropy source.
sl_status_t sl_si91x_trng_entropy(void);
// Programs the generator's key: `key_length` 32-bit words (4).
sl_status_t sl_si91x_trng_program_key(const uint32_t* trng_key, uint16_t key_length);
// Fills `data_length` bytes (at most SL_SI91X_MAX_DATA_SIZE) at `random_data`, which has room for
// whole words. May answer SL_STATUS_SI91X_TRNG_NOT_READY; asking again later succeeds.
sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_data, uint16_t data_length);
