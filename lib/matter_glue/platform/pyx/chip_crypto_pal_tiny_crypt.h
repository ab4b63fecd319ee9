#pragma once
// The device's choices under the stack's crypto layer (chip/crypto/crypto_pal.h). Hashes, HMAC,
// HKDF, PBKDF2, AES-CCM, P-256 keys, ECDSA, ECDH and the SPAKE2+ arithmetic run on the stack's
// Mbed TLS back-end; its random numbers come from the chip's true random generator through the
// stack's DRBG; attestation signatures are made by the crypto engine (crypto_storage.h).
#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"

namespace chip::Crypto::PYX {

// The true random generator as an entropy source: 0 on success, -1 for no buffer or no bytes.
int HardwareEntropySource(void* context, uint8_t* out, size_t length);

// Seeds the stack's DRBG from the true random generator; the platform's InitEntropy calls it.
CHIP_ERROR InitHardwareEntropy();

}  // namespace chip::Crypto::PYX
