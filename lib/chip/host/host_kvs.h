// The device's key-value store on a host: a FileStore in the storage directory.
#pragma once

#include <cstddef>

#include "chip/device_layer/key_value_store_manager.h"
#include "chip/host/host_file_store.h"

namespace chip::DeviceLayer::PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
public:
    // Keys longer than this are refused (CHIP_ERROR_INVALID_ARGUMENT), as on the device.
    static constexpr size_t kMaxKeyLength = 32;

    static KeyValueStoreManagerImpl sInstance;

    CHIP_ERROR Init(const char* path) { return mStore.Init(path); }

    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                    size_t offset_bytes);
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);
    // Removes every key (factory reset).
    CHIP_ERROR ErasePartition();

private:
    chip::Host::FileStore mStore;
};

}  // namespace chip::DeviceLayer::PersistedStorage
