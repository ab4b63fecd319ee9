/*
 * Checks keys and arguments, then forwards each operation to mStore. Reads copy the stored value
 * into a local vector and then into the caller's buffer, starting at the given offset.
 */
#include "chip/host/host_kvs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "chip/device_layer/key_value_store_manager_dispatch.h"

namespace chip::DeviceLayer::PersistedStorage {

KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

namespace {
// A key must be non-null, non-empty and at most kMaxKeyLength (32) characters.
bool ValidKey(const char* key) {
    return key != nullptr && key[0] != '\0' &&
           std::strlen(key) <= KeyValueStoreManagerImpl::kMaxKeyLength;
}
}  // namespace

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset_bytes) {
    VerifyOrReturnError(ValidKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    if (read_bytes_size != nullptr) {
        *read_bytes_size = 0;
    }
    std::vector<uint8_t> stored;
    ReturnErrorOnFailure(mStore.Get(key, stored));
    // Example: reading a 10-byte value at offset 4 into a 4-byte buffer copies 4 bytes, reports 4
    // and returns CHIP_ERROR_BUFFER_TOO_SMALL because 6 bytes remained. Offset 10 copies nothing
    // and succeeds.
    VerifyOrReturnError(offset_bytes <= stored.size(), CHIP_ERROR_INVALID_ARGUMENT);
    const size_t remaining = stored.size() - offset_bytes;
    const size_t count = std::min(remaining, value_size);
    if (count > 0) {
        std::memcpy(value, stored.data() + offset_bytes, count);
    }
    if (read_bytes_size != nullptr) {
        *read_bytes_size = count;
    }
    return remaining > value_size ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(ValidKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return mStore.Put(key, static_cast<const uint8_t*>(value), value_size);
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(ValidKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    return mStore.Delete(key);
}

// The predicate matches every key, so the map is emptied and the file is rewritten with only the
// magic header.
CHIP_ERROR KeyValueStoreManagerImpl::ErasePartition() {
    return mStore.EraseIf([](const std::string&) { return true; });
}

}  // namespace chip::DeviceLayer::PersistedStorage
