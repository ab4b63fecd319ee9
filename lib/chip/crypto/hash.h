// SHA-256 and the keyed functions built on it: HMAC, HKDF and PBKDF2 (all with SHA-256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"
#include "mbedtls/sha256.h"

namespace chip::Crypto {

constexpr size_t kSHA256_Hash_Length = 32;

CHIP_ERROR Hash_SHA256(std::span<const uint8_t> data, std::span<uint8_t, kSHA256_Hash_Length> out);

// Incremental SHA-256 for data that arrives in pieces (transcripts).
class Hash_SHA256_stream {
public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    Hash_SHA256_stream(const Hash_SHA256_stream&) = delete;
    Hash_SHA256_stream& operator=(const Hash_SHA256_stream&) = delete;

    CHIP_ERROR Begin();
    CHIP_ERROR AddData(std::span<const uint8_t> data);
    // Ends the stream; Begin() must be called again before more data is added.
    CHIP_ERROR Finish(std::span<uint8_t, kSHA256_Hash_Length> out);

private:
    mbedtls_sha256_context mContext;
    bool mStarted = false;
};

CHIP_ERROR HMAC_SHA256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                       std::span<uint8_t, kSHA256_Hash_Length> out);

// Fills `out` (at most 255 hash lengths) with HKDF-SHA256 output keying material.
CHIP_ERROR HKDF_SHA256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                       std::span<const uint8_t> info, std::span<uint8_t> out);

CHIP_ERROR PBKDF2_SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                         uint32_t iterations, std::span<uint8_t> out);

// Compares without an early exit, so the time taken says nothing about where data differs.
bool ConstantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites key material in a way the compiler may not drop.
void ClearSecretData(std::span<uint8_t> data);

}  // namespace chip::Crypto
