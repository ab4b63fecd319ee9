// The stack's random numbers: a CTR-DRBG seeded from an entropy source the platform supplies
// (the device's true random generator, getrandom() on a host). Nothing is drawn before a source
// is set: there is no fallback seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/core/chip_error.h"

namespace chip::Crypto {

// Fills `out` with `length` bytes of entropy; returns 0 on success.
using EntropySource = int (*)(void* context, uint8_t* out, size_t length);

CHIP_ERROR DRBG_Init(EntropySource source, void* context);
bool DRBG_IsInitialized();
// CHIP_ERROR_INVALID_ARGUMENT for no buffer or no bytes.
CHIP_ERROR DRBG_get_bytes(std::span<uint8_t> out);

// The mbedtls f_rng shape, for mbedtls calls that blind with random values.
int DRBG_mbedtls_rng(void* unused, unsigned char* out, size_t length);

}  // namespace chip::Crypto
