#pragma once
// The Matter factory items in the key storage: loading an item's bytes, signing with a stored
// P-256 key through the crypto engine, and the key storage's statuses as stack errors. Every call
// allocates and frees its own key object, so the functions may be used from any thread.
#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "kiro_hal/kiro_hal_crypto_storage.h"

namespace chip::DeviceLayer::PYX {

// Copies the data of record (type, id) of the main partition into `out` and shrinks `out` to the
// copied length. CHIP_ERROR_BUFFER_TOO_SMALL (nothing copied) when the item does not fit.
CHIP_ERROR LoadCryptoStorageKey(KiroHalCryptoKeyType type, uint32_t id, MutableByteSpan& out);

// Signs `message` (SHA-256 by the engine) with the P-256 key of record (type, id), used wrapped
// when the record says so, and writes the raw 64-byte signature (r then s) into `out_signature`,
// shrunk to 64.
CHIP_ERROR SignWithECDSA256Key(KiroHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& out_signature);

CHIP_ERROR TranslateKiroHalCryptoStatus(KiroHalCryptoStatus status);

MutableByteSpan ToMutableByteSpan(char* buf, size_t size);

}  // namespace chip::DeviceLayer::PYX
