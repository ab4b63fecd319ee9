/*
 * Keeps string keys in numbered config slots. Each key is hashed to 16 bits, the in-memory map is
 * scanned for slots with that hash, and the key bytes stored at the start of each candidate's
 * object are compared to confirm the match. Put and Delete update the map and restart a delayed
 * save timer, so a burst of changes costs one map write. Init applies migrations before loading
 * the map, and a low-priority thread started at the end of Init drops map entries whose slot
 * object no longer exists.
 */
#include "key_value_store_manager_impl.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "chip/crypto/hash.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/key_value_store_manager_dispatch.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/platform/memory.h"
#include "chip/support/logging.h"
#include "kiro/core/thread.h"
#include "migration_manager.h"

namespace chip::DeviceLayer::PersistedStorage {

using Internal::SilabsConfig;

// The single instance; the static timer and thread callbacks reach the map through it.
KeyValueStoreManagerImpl KeyValueStoreManagerImpl::sInstance;

namespace {

// 255 hashes of 2 bytes, 510 bytes: the exact size a stored map must have to be used as the
// current hash map.
constexpr size_t kKeyMapBytes = KeyValueStoreManagerImpl::kMaxEntries * sizeof(uint16_t);
// The map is stored as it sits in memory (255 little-endian hashes): no copy on the clean-up
// thread's small stack.
static_assert(std::endian::native == std::endian::little);
// Upper bound on key bytes plus value bytes in one slot object, checked by both Put and the legacy
// migration.
constexpr size_t kMaxObjectSize = 4092;

constexpr size_t kLegacyEntries = 120;
constexpr size_t kLegacyKeyLength = 33;
// The legacy map is 120 fixed entries of 33 bytes, 3960 bytes, read in one piece during migration.
constexpr size_t kLegacyMapBytes = kLegacyEntries * kLegacyKeyLength;

// Zero-filled allocation that aborts the program on failure, so callers never check for null.
void* AllocOrAbort(size_t size) {
    void* block = Platform::MemoryCalloc(1, size);
    if (block == nullptr)
        std::abort();
    return block;
}

// Frees the clean-up thread once it has stopped; StartCleanupThread keeps no handle to it.
void OnCleanupThreadState(KiroThread* thread, KiroThreadState state, void*) {
    if (state == KiroThreadStateStopped)
        kiro_thread_free(thread);
}

}  // namespace

// Migrations run before LoadKeyMap because the legacy-map migration saves the converted map that
// LoadKeyMap then reads back; the clean-up thread starts last, once the map is in memory.
CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    Silabs::MigrationManager::applyMigrations();
    ReturnErrorOnFailure(LoadKeyMap());
    StartCleanupThread();
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::LoadKeyMap() {
    // Cleared first so every return path leaves either the stored map or an empty one, never stale
    // hashes.
    std::memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    size_t stored = 0;
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, stored))
        return CHIP_NO_ERROR;
    if (stored != kKeyMapBytes) {
        // Slots cannot be trusted without their map: start over with an empty store.
        ChipLogError(DeviceLayer, "Kvs key map of %u bytes refused, erasing the key-value store",
                     static_cast<unsigned>(stored));
        ErasePartition();
        return CHIP_NO_ERROR;
    }
    size_t read = 0;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(
        SilabsConfig::kConfigKey_KvsStringKeyMap, reinterpret_cast<uint8_t*>(mKvsKeyMap),
        sizeof(mKvsKeyMap), read);
    if (err != CHIP_NO_ERROR)
        std::memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    // CONFIG_NOT_FOUND counts as an empty store; any other read error is returned with the map
    // cleared.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_NO_ERROR : err;
}

// 2048-byte stack at the lowest priority, so the slot scan stays behind the stack's own work.
void KeyValueStoreManagerImpl::StartCleanupThread() {
    KiroThread* thread =
        kiro_thread_alloc_ex("KvsKeyMapCleanupTask", 2048, KvsKeyMapCleanup, nullptr);
    kiro_thread_set_priority(thread, KiroThreadPriorityLowest);
    kiro_thread_set_state_callback(thread, OnCleanupThreadState);
    kiro_thread_start(thread);
}

bool KeyValueStoreManagerImpl::IsValidKvsNvm3Key(uint32_t key) {
    return key >= SilabsConfig::kConfigKey_KvsFirstKeySlot &&
           key <= SilabsConfig::kConfigKey_KvsLastKeySlot;
}

// Returns the first nonzero little-endian pair of digest bytes, stepping one byte at a time: a
// digest starting 00 00 5A gives 0 at byte 0 and 0x5A00 at byte 1. Zero marks a free slot, so 0
// comes back only when hashing fails or every pair is zero.
uint16_t KeyValueStoreManagerImpl::hashKvsKeyString(const char* key) {
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    const auto* bytes = reinterpret_cast<const uint8_t*>(key);
    if (Crypto::Hash_SHA256({bytes, std::strlen(key)}, digest) != CHIP_NO_ERROR)
        return 0;
    for (size_t i = 0; i + 1 < sizeof(digest); ++i) {
        const uint16_t hash = static_cast<uint16_t>(digest[i] | (digest[i + 1] << 8));
        if (hash != 0)
            return hash;
    }
    return 0;
}

// Scans all 255 slots. Each slot whose hash matches has its first keyLength bytes read and
// compared with key, since different keys can share a hash. One buffer of keyLength + 1 bytes is
// allocated at the first match and reused for later ones.
CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash,
                                                     uint32_t& nvm3Key, bool isSlotNeeded) {
    const size_t keyLength = std::strlen(key);
    char* stored = nullptr;
    size_t freeSlot = kMaxEntries;
    CHIP_ERROR err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;

    for (size_t slot = 0; slot < kMaxEntries; ++slot) {
        if (mKvsKeyMap[slot] == hash) {
            if (stored == nullptr)
                stored = static_cast<char*>(AllocOrAbort(keyLength + 1));
            // A failed or short read must not leave the previous slot's key behind.
            std::memset(stored, 0, keyLength + 1);
            const uint32_t candidate = SlotKey(slot);
            if (!SilabsConfig::ConfigValueExists(candidate)) {
                ChipLogError(DeviceLayer,
                             "Key Hash with no associated NVM3 entry - potential Shadow key "
                             "detected");
            } else {
                size_t read = 0;
                (void)SilabsConfig::ReadConfigValueBin(
                    candidate, reinterpret_cast<uint8_t*>(stored), keyLength, read);
                // A short read means the stored object is shorter than the key, so it cannot hold
                // this key.
                if (read == keyLength && std::memcmp(stored, key, keyLength) == 0) {
                    nvm3Key = candidate;
                    err = CHIP_NO_ERROR;
                    break;
                }
            }
        }
        // Records the first zero slot. The break on a match also ends this search, which does no
        // harm because a match returns before freeSlot is used.
        if (isSlotNeeded && freeSlot == kMaxEntries && mKvsKeyMap[slot] == 0)
            freeSlot = slot;
    }
    Platform::MemoryFree(stored);

    // A plain lookup returns its not-found error as is. A key that is found returns its own slot
    // even when a slot is needed, so Put overwrites it in place.
    if (err == CHIP_NO_ERROR || !isSlotNeeded)
        return err;
    // The key is absent and every slot is taken: the store is full.
    VerifyOrReturnError(freeSlot < kMaxEntries, CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    nvm3Key = SlotKey(freeSlot);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size,
                                          size_t* read_bytes_size, size_t offset_bytes) {
    VerifyOrReturnError(key != nullptr && key[0] != '\0', CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));

    size_t count = 0;
    // The object begins with the key's bytes, so the read offset skips them: key "fab" with
    // offset_bytes 4 reads from byte 7.
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(
        nvm3Key, static_cast<uint8_t*>(value), value_size, count, std::strlen(key) + offset_bytes);
    if (read_bytes_size != nullptr)
        *read_bytes_size = count;
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND)
        err = CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr && key[0] != '\0', CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t keyLength = std::strlen(key);
    // Key and value share one slot object, so their sum must fit: a 20-byte key leaves at most
    // 4072 bytes for the value.
    VerifyOrReturnError(keyLength + value_size <= kMaxObjectSize, CHIP_ERROR_INTERNAL);

    const uint16_t hash = hashKvsKeyString(key);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvm3Key, true));

    // Key and value are built in one buffer so the slot gets a single write.
    auto* object = static_cast<uint8_t*>(AllocOrAbort(keyLength + value_size));
    std::memcpy(object, key, keyLength);
    if (value_size > 0)
        std::memcpy(object + keyLength, value, value_size);
    const CHIP_ERROR err =
        SilabsConfig::WriteConfigValueBin(nvm3Key, object, keyLength + value_size);
    Platform::MemoryFree(object);
    ReturnErrorOnFailure(err);

    // The hash is recorded only after the write succeeds, so a failed write leaves the map as it
    // was; for an existing key, the same hash is written again.
    mKvsKeyMap[nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot] = hash;
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr && key[0] != '\0', CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvm3Key = 0;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hashKvsKeyString(key), nvm3Key));
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvm3Key));
    // Zero frees the slot for later Puts.
    mKvsKeyMap[nvm3Key - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

void KeyValueStoreManagerImpl::ErasePartition() {
    // Clears every config key from the stored map's key through the last slot, which removes the
    // map and all slot objects, then empties the in-memory map as well.
    for (uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap;
         key <= SilabsConfig::kConfigKey_KvsLastKeySlot; ++key) {
        (void)SilabsConfig::ClearConfigValue(key);
    }
    std::memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
}

// Cancelling before starting restarts the delay on every change, so the map is written once,
// kKeyMapSaveDelayMs after the last change of a burst.
void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    System::Layer& layer = SystemLayer();
    layer.CancelTimer(OnScheduledKeyMapSave, nullptr);
    (void)layer.StartTimer(System::Clock::Milliseconds32(kKeyMapSaveDelayMs), OnScheduledKeyMapSave,
                           nullptr);
}

void KeyValueStoreManagerImpl::ForceKeyMapSave() {
    const CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(
        SilabsConfig::kConfigKey_KvsStringKeyMap, reinterpret_cast<const uint8_t*>(mKvsKeyMap),
        sizeof(mKvsKeyMap));
    if (err != CHIP_NO_ERROR)
        ChipLogError(DeviceLayer, "Kvs key map save failed: %s", err.Format());
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer*, void*) {
    sInstance.ForceKeyMapSave();
}

// Runs on the clean-up thread and frees each slot that has a nonzero hash but no object left.
void KeyValueStoreManagerImpl::CleanupKeyMap() {
    bool changed = false;
    for (size_t slot = 0; slot < kMaxEntries; ++slot) {
        if (mKvsKeyMap[slot] != 0 && !SilabsConfig::ConfigValueExists(SlotKey(slot))) {
            mKvsKeyMap[slot] = 0;
            changed = true;
        }
    }
    // ForceKeyMapSave also runs from the stack's timer, so this write happens under the stack
    // lock; the scan above does not take it.
    if (changed) {
        PlatformMgr().LockChipStack();
        ForceKeyMapSave();
        PlatformMgr().UnlockChipStack();
    }
}

// Thread entry point; once it returns, the thread stops and its state callback frees it.
int32_t KeyValueStoreManagerImpl::KvsKeyMapCleanup(void*) {
    sInstance.CleanupKeyMap();
    return 0;
}

// Rewrites a legacy slot object (the value alone) as key followed by value.
void KeyValueStoreManagerImpl::MigrateLegacyEntry(const char* key, size_t slot) {
    size_t valueLength = 0;
    const size_t keyLength = std::strlen(key);
    // A slot with no object, or one whose key plus value would exceed the object limit, is skipped
    // and keeps a zero hash.
    if (!SilabsConfig::ConfigValueExists(SlotKey(slot), valueLength) ||
        keyLength + valueLength > kMaxObjectSize) {
        return;
    }
    auto* object = static_cast<uint8_t*>(AllocOrAbort(keyLength + valueLength));
    std::memcpy(object, key, keyLength);
    size_t read = 0;
    // The hash is set only when the whole value is read back and the rewrite succeeds, so a slot
    // that fails stays free in the new map.
    if (SilabsConfig::ReadConfigValueBin(SlotKey(slot), object + keyLength, valueLength, read) ==
            CHIP_NO_ERROR &&
        read == valueLength &&
        SilabsConfig::WriteConfigValueBin(SlotKey(slot), object, keyLength + valueLength) ==
            CHIP_NO_ERROR) {
        sInstance.mKvsKeyMap[slot] = hashKvsKeyString(key);
    }
    Platform::MemoryFree(object);
}

void KeyValueStoreManagerImpl::KvsMapMigration() {
    // A map of the current size is already the hash map (the migration counter was lost).
    size_t stored = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, stored) &&
        stored == kKeyMapBytes) {
        return;
    }
    // Zero-filled, so entries beyond the bytes actually read stay empty and are skipped.
    auto* legacy = static_cast<char*>(AllocOrAbort(kLegacyMapBytes));
    size_t read = 0;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap,
                                         reinterpret_cast<uint8_t*>(legacy), kLegacyMapBytes, read);
    // No stored map at all, so there is nothing to migrate.
    if (err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        Platform::MemoryFree(legacy);
        return;
    }
    // Without a readable legacy map the slots cannot be matched to keys, so the whole store is
    // erased.
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        sInstance.ErasePartition();
        Platform::MemoryFree(legacy);
        return;
    }
    // Legacy entry i names the key whose value sits in slot i, so each entry migrates into the
    // same slot index.
    for (size_t i = 0; i < kLegacyEntries; ++i) {
        char* entry = &legacy[i * kLegacyKeyLength];
        // Stored entries are untrusted: a key without its terminator is cut at the entry's end.
        entry[kLegacyKeyLength - 1] = '\0';
        if (entry[0] != '\0')
            MigrateLegacyEntry(entry, i);
    }
    Platform::MemoryFree(legacy);
    // Saved at once rather than on the timer, because Init's LoadKeyMap reads the stored map right
    // after migrations.
    sInstance.ForceKeyMapSave();
}

}  // namespace chip::DeviceLayer::PersistedStorage
