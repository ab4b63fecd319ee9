/*
 * Wraps the network processor's crypto driver behind heap-allocated handles for AES, ECDSA and
 * HMAC, plus one-shot SHA and key wrapping. Each init validates its arguments, copies the key into
 * the handle and builds a key descriptor pointing at that copy, so the caller's key buffer may be
 * reused afterwards. Each operation copies the handle's stored config, fills in the message and
 * buffers, and calls the driver, so use leaves the handle unchanged. Invalid arguments are fatal
 * checks, driver failures are logged and return false, and a failed wrap crashes; deinit zeroes
 * the key material before freeing it.
 */
#include "kiro_hal/kiro_hal_crypto.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "platform/sl_si91x_crypto.h"

namespace {

constexpr const char* kTag = "Crypto";

// Every wrap and every use of a wrapped key runs in CBC wrap-IV mode with this IV; stored
// records depend on it, so it never changes.
constexpr uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = {'k', '4', '0', '-', 'w', 'r', 'a', 'p',
                                                    '-', 'i', 'v', '-', 'v', '1', '.', '0'};

// Indexed by the caller's mode value, so entry order decides which driver mode each value selects;
// a mode past the end is a fatal check.
constexpr std::array kAesModes{SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
constexpr std::array kEcdsaModes{SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                 SL_SI91X_ECDSA_SHA_512};
constexpr std::array kHmacModes{SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                SL_SI91X_HMAC_SHA_512};
// Parallel to kHmacModes: the output sizes in bytes of SHA-1, SHA-256, SHA-384 and SHA-512.
constexpr std::array<size_t, 4> kHmacDigestSizes{20, 32, 48, 64};
constexpr std::array kShaModes{SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                               SL_SI91X_SHA_224};
// Parallel to kShaModes, with SHA-224's 28 bytes last to match its position there.
constexpr std::array<size_t, 5> kShaDigestSizes{20, 32, 48, 64, 28};

// Largest AES key, 32 bytes; wrapped keys are copied rounded up to 16, which still fits because
// key sizes are 16, 24 or 32.
constexpr size_t kAesKeyRoom = 32;
// Largest key copied: a 65-byte uncompressed P-256 public key, one prefix byte plus two 32-byte
// coordinates.
constexpr size_t kEcdsaKeyRoom = 65;

}  // namespace

// config.key.key points into this object's own key array, so the descriptor stays valid for as
// long as the handle does.
struct KiroHalCryptoAes {
    sl_si91x_aes_config_t config;
    uint8_t key[kAesKeyRoom];
};

struct KiroHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
    uint8_t key[kEcdsaKeyRoom];
};

// The key lives in its own heap buffer of key_room bytes, because HMAC keys range up to
// KIRO_HAL_CRYPTO_MAX_DATA_SIZE; digest_size is checked against the caller's output length.
struct KiroHalCryptoHmac {
    sl_si91x_hmac_config_t config;
    size_t digest_size;
    uint8_t* key;
    size_t key_room;
};

namespace {

// Example: 24 becomes 32, and 16 stays 16.
size_t round_up_16(size_t size) {
    return (size + 15) / 16 * 16;
}

// Zeroed memory of the firmware heap (which never returns null).
template <typename T>
T* allocate(const char* failure) {
    T* object = static_cast<T*>(calloc(1, sizeof(T)));
    kiro_check(object != nullptr, failure);
    return object;
}

template <typename T>
void erase_and_free(T* object) {
    // Zeroed first so key bytes do not remain in freed heap memory.
    std::memset(object, 0, sizeof(T));
    free(object);
}

sl_si91x_key_descriptor_t key_descriptor(const uint8_t* key, size_t key_size,
                                         KiroHalCryptoWrappingMode wrapping_mode) {
    sl_si91x_key_descriptor_t descriptor{};
    descriptor.key = key;
    descriptor.key_size = static_cast<uint32_t>(key_size);
    // The driver decodes wrapped keys with the shared IV in CBC mode; transparent keys are used as
    // given.
    if (wrapping_mode == KiroHalCryptoWrappingModeOn) {
        descriptor.key_type = SL_SI91X_WRAPPED_KEY;
        descriptor.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        std::memcpy(descriptor.wrap_iv, kWrapIv, sizeof kWrapIv);
    } else {
        descriptor.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    return descriptor;
}

bool aes_run(KiroHalCryptoAes* handle, sl_si91x_aes_operation_t operation, uint8_t* iv,
             uint8_t* input, uint16_t input_length, uint8_t* output) {
    kiro_check(handle);
    kiro_check(input);
    kiro_check(output);
    // Input must be whole 16-byte blocks in every mode; a 20-byte input is a fatal check and is
    // not padded.
    kiro_check(input_length % 16 == 0 && input_length <= KIRO_HAL_CRYPTO_MAX_DATA_SIZE);
    // Only ECB runs without an IV.
    kiro_check(iv != nullptr || handle->config.aes_mode == SL_SI91X_AES_ECB);
    // Working copy, so the handle's config is left unchanged.
    sl_si91x_aes_config_t config = handle->config;
    config.operation = operation;
    config.msg = input;
    config.msg_length = input_length;
    config.iv = iv;
    const sl_status_t status = sl_si91x_aes(&config, output);
    if (status == SL_STATUS_OK)
        return true;
    kiro_log_print_format(KiroLogLevelError, kTag,
                          operation == SL_SI91X_AES_ENCRYPT
                              ? "AES encryption failed, Error Code : 0x%08lX"
                              : "AES decryption failed, Error Code : 0x%08lX",
                          static_cast<unsigned long>(status));
    return false;
}

[[noreturn]] void wrap_failed(sl_status_t status) {
    // The status is formatted into a static buffer, logged, and passed to kiro_crash; this never
    // returns.
    static char message[40];
    std::snprintf(message, sizeof message, "Failed to wrap key: 0x%08lX",
                  static_cast<unsigned long>(status));
    kiro_log_print_format(KiroLogLevelError, kTag, "%s", message);
    kiro_crash(message);
}

sl_si91x_wrap_config_t wrap_config(uint32_t key_size, const uint8_t* key) {
    sl_si91x_wrap_config_t config{};
    config.key_type = 0;
    config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    std::memcpy(config.wrap_iv, kWrapIv, sizeof kWrapIv);
    config.key_size = key_size;
    config.key = key;
    return config;
}

}  // namespace

// --- AES
// ------------------------------------------------------------------------------------------

KiroHalCryptoAes* kiro_hal_crypto_aes_init(KiroHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           KiroHalCryptoWrappingMode wrapping_mode) {
    kiro_check(key);
    kiro_check(mode < kAesModes.size());
    kiro_check(key_size == 16 || key_size == 24 || key_size == 32);
    auto* handle = allocate<KiroHalCryptoAes>("Failed to allocate memory for AES handle");
    // A wrapped key is copied as whole 16-byte blocks (24 bytes gives 32), so the caller's buffer
    // is read that far; the descriptor still records key_size.
    const size_t stored =
        wrapping_mode == KiroHalCryptoWrappingModeOn ? round_up_16(key_size) : key_size;
    std::memcpy(handle->key, key, stored);
    handle->config.aes_mode = kAesModes[mode];
    handle->config.key = key_descriptor(handle->key, key_size, wrapping_mode);
    return handle;
}

bool kiro_hal_crypto_aes_encrypt(KiroHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                 uint16_t input_length, uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool kiro_hal_crypto_aes_decrypt(KiroHalCryptoAes* handle, uint8_t* iv, uint8_t* input,
                                 uint16_t input_length, uint8_t* output) {
    return aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

void kiro_hal_crypto_aes_deinit(KiroHalCryptoAes* handle) {
    kiro_check(handle);
    erase_and_free(handle);
}

// --- ECDSA
// ----------------------------------------------------------------------------------------

KiroHalCryptoEcdsa* kiro_hal_crypto_ecdsa_sign_init(KiroHalCryptoEcdsaMode mode, uint8_t* key,
                                                    uint32_t key_mode,
                                                    KiroHalCryptoWrappingMode wrapping_mode) {
    kiro_check(key);
    kiro_check(mode < kEcdsaModes.size());
    kiro_check(key_mode == 28 || key_mode == 32, "Invalid key size");
    auto* handle = allocate<KiroHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    // key_mode is the private key length, 28 for P-224 or 32 for P-256; a wrapped key is always
    // copied as 32 bytes.
    const size_t stored = wrapping_mode == KiroHalCryptoWrappingModeOn ? 32 : key_mode;
    std::memcpy(handle->key, key, stored);
    handle->config.operation = SL_SI91X_ECDSA_SIGN;
    handle->config.curve = key_mode == 28 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    handle->config.sha_mode = kEcdsaModes[mode];
    handle->config.key = key_descriptor(handle->key, key_mode, wrapping_mode);
    return handle;
}

KiroHalCryptoEcdsa* kiro_hal_crypto_ecdsa_verify_init(KiroHalCryptoEcdsaMode mode,
                                                      uint8_t* public_key, uint32_t key_mode) {
    kiro_check(public_key);
    kiro_check(mode < kEcdsaModes.size());
    // Uncompressed public point sizes: 57 bytes for P-224 and 65 for P-256.
    kiro_check(key_mode == 57 || key_mode == 65, "Invalid key size");
    auto* handle = allocate<KiroHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    std::memcpy(handle->key, public_key, key_mode);
    handle->config.operation = SL_SI91X_ECDSA_VERIFY;
    handle->config.curve = key_mode == 57 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    handle->config.sha_mode = kEcdsaModes[mode];
    // Public keys are never wrapped.
    handle->config.key = key_descriptor(handle->key, key_mode, KiroHalCryptoWrappingModeOff);
    return handle;
}

bool kiro_hal_crypto_ecdsa_sign(KiroHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    kiro_check(handle);
    kiro_check(handle->config.operation == SL_SI91X_ECDSA_SIGN);
    kiro_check(input != nullptr || input_length == 0);
    kiro_check(output);
    kiro_check(output_length);
    // The driver writes into a buffer of the largest signature size. The result reaches output
    // only if it fits *output_length, which then receives the real length.
    uint8_t signature[SL_SI91X_ECDSA_MAX_SIGNATURE_SIZE];
    uint32_t signature_length = 0;
    sl_si91x_ecdsa_config_t config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    config.signature_length_out = &signature_length;
    if (sl_si91x_ecdsa(&config, signature) != SL_STATUS_OK || signature_length > *output_length) {
        kiro_log_print_format(KiroLogLevelError, kTag, "Failed to sign data");
        return false;
    }
    std::memcpy(output, signature, signature_length);
    *output_length = signature_length;
    return true;
}

bool kiro_hal_crypto_ecdsa_verify(KiroHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, size_t signature_length) {
    kiro_check(handle);
    kiro_check(handle->config.operation == SL_SI91X_ECDSA_VERIFY);
    kiro_check(input != nullptr || input_length == 0);
    kiro_check(signature);
    kiro_check(signature_length <= KIRO_HAL_CRYPTO_MAX_DATA_SIZE);
    sl_si91x_ecdsa_config_t config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    config.signature = signature;
    config.signature_length = static_cast<uint32_t>(signature_length);
    const sl_status_t status = sl_si91x_ecdsa(&config, nullptr);
    if (status == SL_STATUS_OK)
        return true;
    // A signature that does not match is logged at debug level and other failures as errors; both
    // return false.
    if (status == SL_STATUS_SI91X_ECDSA_INVALID_SIGNATURE) {
        kiro_log_print_format(KiroLogLevelDebug, kTag, "Failed to verify data");
    } else {
        kiro_log_print_format(KiroLogLevelError, kTag,
                              "Failed to verify data, Error Code : 0x%08lX",
                              static_cast<unsigned long>(status));
    }
    return false;
}

void kiro_hal_crypto_ecdsa_deinit(KiroHalCryptoEcdsa* handle) {
    kiro_check(handle);
    erase_and_free(handle);
}

// --- HMAC and SHA
// ---------------------------------------------------------------------------------

KiroHalCryptoHmac* kiro_hal_crypto_hmac_init(KiroHalCryptoHmacShaMode mode, uint8_t* key,
                                             size_t key_size,
                                             KiroHalCryptoWrappingMode wrapping_mode) {
    kiro_check(key);
    kiro_check(mode < kHmacModes.size());
    kiro_check(key_size > 0 && key_size <= KIRO_HAL_CRYPTO_MAX_DATA_SIZE);
    auto* handle = allocate<KiroHalCryptoHmac>("Failed to allocate memory for HMAC handle");
    // Exact-size copy of the key, erased and freed in kiro_hal_crypto_hmac_deinit.
    handle->key = static_cast<uint8_t*>(calloc(1, key_size));
    kiro_check(handle->key != nullptr, "Failed to allocate memory for HMAC handle");
    handle->key_room = key_size;
    std::memcpy(handle->key, key, key_size);
    handle->digest_size = kHmacDigestSizes[mode];
    handle->config.hmac_mode = kHmacModes[mode];
    handle->config.key = key_descriptor(handle->key, key_size, wrapping_mode);
    return handle;
}

bool kiro_hal_crypto_hmac_digest(KiroHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length) {
    kiro_check(handle);
    kiro_check(input != nullptr || input_length == 0);
    kiro_check(output);
    // The output must be exactly the mode's digest size, for example 32 bytes for HMAC-SHA-256.
    kiro_check(output_length == handle->digest_size);
    sl_si91x_hmac_config_t config = handle->config;
    config.msg = input;
    config.msg_length = input_length;
    if (sl_si91x_hmac(&config, output) == SL_STATUS_OK)
        return true;
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed to compute HMAC");
    return false;
}

void kiro_hal_crypto_hmac_deinit(KiroHalCryptoHmac* handle) {
    kiro_check(handle);
    // The key buffer is erased and freed before the handle that points to it.
    std::memset(handle->key, 0, handle->key_room);
    free(handle->key);
    erase_and_free(handle);
}

bool kiro_hal_crypto_sha(KiroHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length,
                         uint8_t* digest, size_t digest_length) {
    kiro_check(mode < kShaModes.size());
    kiro_check(msg != nullptr || msg_length == 0);
    kiro_check(digest);
    // The digest length must match exactly, for example 28 bytes for SHA-224.
    kiro_check(digest_length == kShaDigestSizes[mode]);
    const sl_status_t status = sl_si91x_sha(kShaModes[mode], msg, msg_length, digest);
    if (status == SL_STATUS_OK)
        return true;
    kiro_log_print_format(KiroLogLevelError, kTag, "Failed, Error Code : 0x%08lX",
                          static_cast<unsigned long>(status));
    return false;
}

// --- Wrapping
// -------------------------------------------------------------------------------------

bool kiro_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    kiro_check(key);
    kiro_check(wrapped_key);
    // Wrapping without padding needs whole 16-byte blocks: 32 bytes passes, and 20 is a fatal
    // check.
    kiro_check(key_size > 0 && key_size % 16 == 0 && key_size <= KIRO_HAL_CRYPTO_MAX_DATA_SIZE);
    sl_si91x_wrap_config_t config = wrap_config(key_size, key);
    config.padding = SL_SI91X_PADDING_OFF;
    const sl_status_t status = sl_si91x_wrap(&config, wrapped_key);
    // A failed wrap crashes, so whenever this returns it returns true.
    if (status != SL_STATUS_OK)
        wrap_failed(status);
    return true;
}

bool kiro_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, KiroHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    kiro_check(key);
    kiro_check(wrapped_key);
    kiro_check(wrapped_key_size);
    kiro_check(mode < kHmacModes.size());
    kiro_check(key_size > 0 && key_size <= KIRO_HAL_CRYPTO_MAX_DATA_SIZE);
    sl_si91x_wrap_config_t config = wrap_config(key_size, key);
    // With padding on, any key length up to the maximum is accepted; the output size is reported
    // through kiro_hal_crypto_hmac_wrapped_size.
    config.padding = SL_SI91X_PADDING_ON;
    config.hmac_mode = kHmacModes[mode];
    const sl_status_t status = sl_si91x_wrap(&config, wrapped_key);
    if (status != SL_STATUS_OK)
        wrap_failed(status);
    *wrapped_key_size = kiro_hal_crypto_hmac_wrapped_size(key_size);
    return true;
}

size_t kiro_hal_crypto_hmac_wrapped_size(uint32_t key_size) {
    // Uses the same padding setting as kiro_hal_crypto_hmac_wrap_key, so it gives the size that
    // call writes and callers can size wrapped_key beforehand.
    return sl_si91x_wrapped_size(key_size, SL_SI91X_PADDING_ON);
}
