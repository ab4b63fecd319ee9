/*
 * Wraps SHA-256 and the keyed functions built on it over Mbed TLS, reporting each library failure
 * as CHIP_ERROR_INTERNAL. The one-shot functions keep no state. Hash_SHA256_stream owns an Mbed
 * TLS context and a started flag that enforce the order Begin, any number of AddData calls, then
 * Finish. The file also provides a comparison whose time depends only on the length, and a wipe
 * for secrets.
 */
#include "chip/crypto/hash.h"

#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"

namespace chip::Crypto {
namespace {

const mbedtls_md_info_t* Sha256Info() {
    return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
}

}  // namespace

CHIP_ERROR Hash_SHA256(std::span<const uint8_t> data, std::span<uint8_t, kSHA256_Hash_Length> out) {
    // The final argument 0 selects SHA-256 rather than SHA-224.
    if (mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

Hash_SHA256_stream::Hash_SHA256_stream() {
    mbedtls_sha256_init(&mContext);
}

Hash_SHA256_stream::~Hash_SHA256_stream() {
    mbedtls_sha256_free(&mContext);
}

CHIP_ERROR Hash_SHA256_stream::Begin() {
    // A failed start leaves mStarted false. AddData and Finish then return
    // CHIP_ERROR_INCORRECT_STATE instead of using an unstarted context.
    mStarted = mbedtls_sha256_starts_ret(&mContext, 0) == 0;
    return mStarted ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Hash_SHA256_stream::AddData(std::span<const uint8_t> data) {
    if (!mStarted) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    if (mbedtls_sha256_update_ret(&mContext, data.data(), data.size()) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::Finish(std::span<uint8_t, kSHA256_Hash_Length> out) {
    if (!mStarted) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    // The flag is cleared before the finish call, so even a failed Finish needs a new Begin before
    // the stream can be used again.
    mStarted = false;
    if (mbedtls_sha256_finish_ret(&mContext, out.data()) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR HMAC_SHA256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                       std::span<uint8_t, kSHA256_Hash_Length> out) {
    // An empty key is refused here rather than passed on to Mbed TLS.
    if (key.empty()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (mbedtls_md_hmac(Sha256Info(), key.data(), key.size(), message.data(), message.size(),
                        out.data()) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR HKDF_SHA256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                       std::span<const uint8_t> info, std::span<uint8_t> out) {
    // HKDF expansion yields at most 255 blocks, so output is capped at 255 * 32 = 8160 bytes. An
    // empty secret or an empty output is also refused.
    if (secret.empty() || out.empty() || out.size() > 255 * kSHA256_Hash_Length) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (mbedtls_hkdf(Sha256Info(), salt.data(), salt.size(), secret.data(), secret.size(),
                     info.data(), info.size(), out.data(), out.size()) != 0) {
        return CHIP_ERROR_INTERNAL;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR PBKDF2_SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                         uint32_t iterations, std::span<uint8_t> out) {
    if (password.empty() || iterations == 0 || out.empty()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The final argument 1 asks for HMAC support, which PBKDF2 needs.
    int rc = mbedtls_md_setup(&md, Sha256Info(), 1);
    if (rc == 0) {
        rc = mbedtls_pkcs5_pbkdf2_hmac(&md, password.data(), password.size(), salt.data(),
                                       salt.size(), iterations, static_cast<uint32_t>(out.size()),
                                       out.data());
    }
    // The context is freed on both paths, and rc carries whichever call failed.
    mbedtls_md_free(&md);
    return rc == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// Inputs of different lengths return at once, so the length is not treated as secret. Inputs of
// equal length always run the whole loop, ORing each byte pair's XOR into diff.
bool ConstantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return diff == 0;
}

void ClearSecretData(std::span<uint8_t> data) {
    mbedtls_platform_zeroize(data.data(), data.size());
}

}  // namespace chip::Crypto
