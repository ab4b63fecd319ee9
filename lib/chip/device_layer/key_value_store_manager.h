// The device's string-keyed key-value store. `KeyValueStoreManager` forwards to the platform's
// `KeyValueStoreManagerImpl::_Get/_Put/_Delete`; a platform includes
// key_value_store_manager_dispatch.h in exactly one source file after its class is complete
// (static member `sInstance`).
//
// Errors: a missing key is CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND; a value longer than the
// buffer is CHIP_ERROR_BUFFER_TOO_SMALL with the buffer filled.
#pragma once

#include <cstddef>
#include <type_traits>

#include "chip/core/chip_error.h"

namespace chip::DeviceLayer::PersistedStorage {

class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
public:
    // Reads from byte `offset_bytes` of the value; `read_bytes_size` (optional) receives the
    // count copied.
    CHIP_ERROR Get(const char* key, void* buffer, size_t buffer_size,
                   size_t* read_bytes_size = nullptr, size_t offset_bytes = 0);
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR Delete(const char* key);

    template <typename T>
    CHIP_ERROR Get(const char* key, T* value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
        return Get(key, value, sizeof(T));
    }
    template <typename T>
    CHIP_ERROR Put(const char* key, const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
        return Put(key, &value, sizeof(T));
    }

protected:
    KeyValueStoreManager() = default;
    ~KeyValueStoreManager() = default;
    KeyValueStoreManager(const KeyValueStoreManager&) = delete;
    KeyValueStoreManager& operator=(const KeyValueStoreManager&) = delete;

private:
    KeyValueStoreManagerImpl* Impl();
};

KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace chip::DeviceLayer::PersistedStorage
