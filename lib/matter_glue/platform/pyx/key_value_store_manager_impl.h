// The Matter stack's string-keyed key-value store on NVM keys 0x87501 to 0x875FF. Each slot holds
// one object: the key string (no terminator) immediately followed by the value. The in-memory map
// holds a 16-bit hash of each slot's key (0: free) and is written back to
// kConfigKey_KvsStringKeyMap two seconds after the last change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/device_layer/key_value_store_manager.h"
#include "chip/system/system_layer.h"
#include "silabs_config.h"

namespace chip::DeviceLayer::PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
public:
    static constexpr size_t kMaxEntries = 255;
    static constexpr uint32_t kKeyMapSaveDelayMs = 2000;

    static KeyValueStoreManagerImpl sInstance;

    // Opens the store, applies migrations, loads the map and starts the map clean-up thread.
    CHIP_ERROR Init();

    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                    size_t offset_bytes);
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR _Delete(const char* key);

    void ErasePartition();
    static bool IsValidKvsNvm3Key(uint32_t key);

    static uint16_t hashKvsKeyString(const char* key);
    // Finds `key` (whose hash is `hash`); with `isSlotNeeded`, a free slot when it is not there.
    CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvm3Key,
                               bool isSlotNeeded = false);

    void ScheduleKeyMapSave();
    void ForceKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* layer, void* context);

    // Reads the stored map into memory; a missing map leaves it empty, a map of the wrong size
    // is refused and the partition erased.
    CHIP_ERROR LoadKeyMap();
    // Frees slots whose object has vanished; saves the map under the stack lock if any changed.
    void CleanupKeyMap();
    static int32_t KvsKeyMapCleanup(void* context);
    // Converts the legacy map (120 NUL-terminated key strings of 33 bytes) into the hash map.
    static void KvsMapMigration();

    uint16_t SlotHash(size_t slot) const { return mKvsKeyMap[slot]; }

private:
    static constexpr uint32_t SlotKey(size_t slot) {
        return Internal::SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot);
    }
    void StartCleanupThread();
    static void MigrateLegacyEntry(const char* key, size_t slot);

    uint16_t mKvsKeyMap[kMaxEntries];
};

}  // namespace chip::DeviceLayer::PersistedStorage
