/*
 * Loads factory items from crypto storage as integers or C strings. Both integer loaders share one
 * template that reads into a buffer of exactly the integer's size and assembles the bytes
 * little-endian. The text loader reads straight into the caller's buffer, then makes sure the text
 * ends in a NUL.
 */
#include "factory_items.h"

#include <cstring>

#include "crypto_storage.h"

namespace chip::DeviceLayer::PYX {
namespace {

// The item's bytes, exactly `N` of them, little-endian.
template <size_t N>
CHIP_ERROR LoadLittleEndian(KiroHalCryptoKeyType type, uint32_t id, uint32_t& value) {
    uint8_t bytes[N] = {};
    MutableByteSpan span(bytes);
    ReturnErrorOnFailure(LoadCryptoStorageKey(type, id, span));
    VerifyOrReturnError(span.size() == N, CHIP_ERROR_INVALID_INTEGER_VALUE);
    value = 0;
    // Walks from the last byte down to the first, so the bytes {0x34, 0x12} give 0x1234.
    for (size_t i = N; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR LoadFactoryUint16(KiroHalCryptoKeyType type, uint32_t id, uint16_t& value) {
    uint32_t loaded = 0;
    ReturnErrorOnFailure(LoadLittleEndian<sizeof(uint16_t)>(type, id, loaded));
    value = static_cast<uint16_t>(loaded);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LoadFactoryUint32(KiroHalCryptoKeyType type, uint32_t id, uint32_t& value) {
    return LoadLittleEndian<sizeof(uint32_t)>(type, id, value);
}

CHIP_ERROR LoadFactoryText(KiroHalCryptoKeyType type, uint32_t id, char* buf, size_t bufSize) {
    MutableByteSpan span = ToMutableByteSpan(buf, bufSize);
    ReturnErrorOnFailure(LoadCryptoStorageKey(type, id, span));
    // A NUL anywhere in the bytes read already ends the text, so nothing is appended.
    if (!span.empty() && std::memchr(span.data(), '\0', span.size()) != nullptr) {
        return CHIP_NO_ERROR;
    }
    // The terminator needs one byte beyond the item: 8 bytes read into an 8-byte buffer are
    // refused.
    VerifyOrReturnError(span.size() < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    buf[span.size()] = '\0';
    return CHIP_NO_ERROR;
}

}  // namespace chip::DeviceLayer::PYX
