// PersistentStorageDelegate over the device's key-value store manager: what the server hands to
// the fabric table, access control, attribute persistence and the device info provider.
#pragma once

#include "chip/core/persistent_storage_delegate.h"
#include "chip/device_layer/key_value_store_manager.h"

namespace chip {

class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
public:
    // Must succeed before the Sync calls: until then mKvsManager is null and each of them returns
    // CHIP_ERROR_INCORRECT_STATE. A null manager is refused and leaves any earlier one in place.
    CHIP_ERROR Init(DeviceLayer::PersistedStorage::KeyValueStoreManager* kvsManager) {
        VerifyOrReturnError(kvsManager != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        mKvsManager = kvsManager;
        return CHIP_NO_ERROR;
    }

    // `size` goes in as the buffer's capacity and comes back as the byte count Get reported,
    // narrowed to uint16_t. It is overwritten even when Get fails, so callers should check the
    // returned error before trusting it.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
        size_t read = 0;
        const CHIP_ERROR err = mKvsManager->Get(key, buffer, size, &read);
        size = static_cast<uint16_t>(read);
        return err;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
        return mKvsManager->Put(key, value, size);
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
        return mKvsManager->Delete(key);
    }

private:
    DeviceLayer::PersistedStorage::KeyValueStoreManager* mKvsManager = nullptr;
};

}  // namespace chip
