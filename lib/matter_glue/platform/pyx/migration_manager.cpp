/*
 * Runs one-time data migrations at start-up from a table ordered by group. applyMigrations reads
 * the stored counter, applies every migration whose group is above it and writes back the last
 * group applied. Each migration either moves values between config keys through MoveValue or
 * converts the key-value store's map.
 */
#include "migration_manager.h"

#include <iterator>

#include "key_value_store_manager_impl.h"

namespace chip::DeviceLayer::Silabs {

using Internal::SilabsConfig;

// Order matters: group 2 moves credentials off the keys that start at kConfigKey_BootCount before
// group 3 moves the counters onto those keys.
const MigrationManager::Migration MigrationManager::migrationTable[] = {
    {1, MigrateKvsMap},
    {2, MigrateDacProvider},
    {3, MigrateCounterConfigs},
    {4, MigrateHardwareVersion},
};

void MigrationManager::applyMigrations() {
    // A missing counter stays 0, so every group runs; with a stored 2, groups 3 and 4 run and 4 is
    // written back.
    uint32_t lastApplied = 0;
    (void)SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, lastApplied);
    uint32_t reached = lastApplied;
    for (const Migration& migration : migrationTable) {
        if (migration.group > lastApplied) {
            migration.apply();
            reached = migration.group;
        }
    }
    (void)SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, reached);
}

template <typename T>
static CHIP_ERROR MoveValue(SilabsConfig::Key oldKey, SilabsConfig::Key newKey) {
    if (!SilabsConfig::ConfigValueExists(oldKey))
        return CHIP_NO_ERROR;
    T value = 0;
    ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(oldKey, value));
    ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(newKey, value));
    // The old key is cleared last, so a failed read or write leaves the value at its old key.
    return SilabsConfig::ClearConfigValue(oldKey);
}

CHIP_ERROR MigrationManager::MigrateUint16(Key oldKey, Key newKey) {
    return MoveValue<uint16_t>(oldKey, newKey);
}

CHIP_ERROR MigrationManager::MigrateUint32(Key oldKey, Key newKey) {
    return MoveValue<uint32_t>(oldKey, newKey);
}

void MigrationManager::MigrateKvsMap() {
    PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration();
}

// Older layouts kept the credential locations where the boot count and operational hours live now.
void MigrationManager::MigrateDacProvider() {
    constexpr uint32_t kOldBase = SilabsConfig::kConfigKey_BootCount;
    // The number of credential keys, from KeyId through CD_Size inclusive; each one moves from the
    // same offset above kConfigKey_BootCount.
    constexpr uint32_t kCredentialKeys =
        SilabsConfig::kConfigKey_Creds_CD_Size - SilabsConfig::kConfigKey_Creds_KeyId + 1;
    for (uint32_t i = 0; i < kCredentialKeys; ++i)
        (void)MigrateUint32(kOldBase + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
}

void MigrationManager::MigrateCounterConfigs() {
    (void)MigrateUint32(SilabsConfig::kMinConfigKey_MatterCounter,
                        SilabsConfig::kConfigKey_BootCount);
    (void)MigrateUint32(SilabsConfig::kMinConfigKey_MatterCounter + 1,
                        SilabsConfig::kConfigKey_TotalOperationalHours);
}

void MigrationManager::MigrateHardwareVersion() {
    (void)MigrateUint16(SilabsConfig::kConfigKey_LegacyHardwareVersion,
                        SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace chip::DeviceLayer::Silabs
