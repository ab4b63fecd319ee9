// Key-value persistence as the stack's components see it (fabrics, certificates, ACLs, counters,
// attributes). Keys are NUL-terminated strings of at most kKeyLengthMax characters; values are
// opaque bytes of at most 64 KiB. The device's implementation sits on the key-value store manager
// (chip/device_layer/kvs_persistent_storage_delegate.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"

namespace chip {

class PersistentStorageDelegate {
public:
    static constexpr size_t kKeyLengthMax = 32;

    virtual ~PersistentStorageDelegate() = default;

    // Reads the value of `key` into `buffer`. On entry `size` is the buffer's capacity, on success
    // it is the value's length. Missing key: CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND. Value
    // longer than the buffer: CHIP_ERROR_BUFFER_TOO_SMALL with the first `size` bytes delivered.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    // Missing key: CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND.
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;

    virtual bool SyncDoesKeyExist(const char* key) {
        uint16_t size = 0;
        const CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
        return err == CHIP_NO_ERROR || err == CHIP_ERROR_BUFFER_TOO_SMALL;
    }
};

}  // namespace chip
