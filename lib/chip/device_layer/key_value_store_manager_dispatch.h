// The forwarding from KeyValueStoreManager to KeyValueStoreManagerImpl. Include in exactly one
// source file of the platform, after KeyValueStoreManagerImpl is complete.
#pragma once

#include "chip/device_layer/key_value_store_manager.h"

namespace chip::DeviceLayer::PersistedStorage {

KeyValueStoreManagerImpl* KeyValueStoreManager::Impl() {
    return static_cast<KeyValueStoreManagerImpl*>(this);
}

CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* buffer, size_t buffer_size,
                                     size_t* read_bytes_size, size_t offset_bytes) {
    return Impl()->_Get(key, buffer, buffer_size, read_bytes_size, offset_bytes);
}
CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
    return Impl()->_Put(key, value, value_size);
}
CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
    return Impl()->_Delete(key);
}

KeyValueStoreManager& KeyValueStoreMgr() {
    return KeyValueStoreManagerImpl::sInstance;
}
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() {
    return KeyValueStoreManagerImpl::sInstance;
}

}  // namespace chip::DeviceLayer::PersistedStorage
