/*
 * Encrypts and decrypts with AES-128-CCM through Mbed TLS. Each call checks its arguments against
 * the accepted key, nonce and tag sizes, builds a keyed CCM context on the stack, runs one
 * operation and frees the context when it leaves scope. No state is shared between calls, so the
 * two functions can be called in any order. Mbed TLS status codes become CHIP_ERROR values, and a
 * failed tag check is reported apart from other failures.
 */
#include "chip/crypto/aes_ccm.h"

#include <cstring>

#include "mbedtls/ccm.h"

namespace chip::Crypto {
namespace {

// Only a 16-byte key passes. For example, nonce 13 with tag 16 passes, while tag 5 (odd), tag 3
// (too short), nonce 6 or nonce 14 fail. The key and tag pointers are checked by the callers, not
// here.
bool ValidParameters(size_t key_length, const uint8_t* nonce, size_t nonce_length,
                     size_t tag_length) {
    return key_length == kAES_CCM128_Key_Length && nonce != nullptr && nonce_length >= 7 &&
           nonce_length <= 13 && tag_length >= 4 && tag_length <= 16 && tag_length % 2 == 0;
}

// Holds an mbedtls CCM context keyed for one operation.
class CcmContext {
public:
    // The constructor does not report a setkey failure. It records it in mKeyed, and callers check
    // Keyed() before using the context.
    explicit CcmContext(const uint8_t* key) {
        mbedtls_ccm_init(&mContext);
        mKeyed = mbedtls_ccm_setkey(&mContext, MBEDTLS_CIPHER_ID_AES, key, 128) == 0;
    }
    // The destructor runs on every exit from the calling function, early returns included, so the
    // context is released after each single operation.
    ~CcmContext() { mbedtls_ccm_free(&mContext); }
    // Copying is deleted because two copies would free the same Mbed TLS context twice.
    CcmContext(const CcmContext&) = delete;
    CcmContext& operator=(const CcmContext&) = delete;
    bool Keyed() const { return mKeyed; }
    mbedtls_ccm_context* Get() { return &mContext; }

private:
    mbedtls_ccm_context mContext;
    bool mKeyed = false;
};

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* key, size_t key_length,
                           const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length) {
    // All arguments are checked before any context is built, so bad input costs no key setup.
    VerifyOrReturnError(ValidParameters(key_length, nonce, nonce_length, tag_length) &&
                            key != nullptr && tag != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // An empty plaintext may come with null buffers. Mbed TLS then only authenticates the aad and
    // writes the tag.
    VerifyOrReturnError(plaintext_length == 0 || (plaintext != nullptr && ciphertext != nullptr),
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad_length == 0 || aad != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    CcmContext context(key);
    VerifyOrReturnError(context.Keyed(), CHIP_ERROR_INTERNAL);
    const int result =
        mbedtls_ccm_encrypt_and_tag(context.Get(), plaintext_length, nonce, nonce_length, aad,
                                    aad_length, plaintext, ciphertext, tag, tag_length);
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const uint8_t* key, size_t key_length, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext) {
    VerifyOrReturnError(ValidParameters(key_length, nonce, nonce_length, tag_length) &&
                            key != nullptr && tag != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(ciphertext_length == 0 || (plaintext != nullptr && ciphertext != nullptr),
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad_length == 0 || aad != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    CcmContext context(key);
    VerifyOrReturnError(context.Keyed(), CHIP_ERROR_INTERNAL);
    const int result =
        mbedtls_ccm_auth_decrypt(context.Get(), ciphertext_length, nonce, nonce_length, aad,
                                 aad_length, ciphertext, plaintext, tag, tag_length);
    // A tag mismatch gets its own code, so callers can tell a message that fails authentication
    // from an internal failure.
    if (result == MBEDTLS_ERR_CCM_AUTH_FAILED) {
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    return result == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace chip::Crypto
