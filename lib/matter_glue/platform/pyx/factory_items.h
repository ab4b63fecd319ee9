#pragma once
// Reading the factory items the providers share: little-endian integers of their exact size and
// NUL-terminated texts. Stored items are outside input: an integer of another size or a text
// that does not fit with its terminator is refused, never partly used.
#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace chip::DeviceLayer::PYX {

// CHIP_ERROR_BUFFER_TOO_SMALL when the item is longer than the integer,
// CHIP_ERROR_INVALID_INTEGER_VALUE when shorter; `value` is untouched on error.
CHIP_ERROR LoadFactoryUint16(KiroHalCryptoKeyType type, uint32_t id, uint16_t& value);
CHIP_ERROR LoadFactoryUint32(KiroHalCryptoKeyType type, uint32_t id, uint32_t& value);

// Copies the item byte for byte into `buf`. A text stored without its terminating NUL gets one
// after its bytes when there is room; CHIP_ERROR_BUFFER_TOO_SMALL when there is not.
CHIP_ERROR LoadFactoryText(KiroHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize);

}  // namespace chip::DeviceLayer::PYX
