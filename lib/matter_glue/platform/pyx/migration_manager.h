// Brings Matter data stored by older layouts up to date at start-up. Each migration belongs to a
// group; the highest group applied is kept in kConfigKey_MigrationCounter, so each runs once.
#pragma once

#include <cstdint>

#include "silabs_config.h"

namespace chip::DeviceLayer::Silabs {

class MigrationManager {
public:
    using Key = Internal::SilabsConfig::Key;

    static void applyMigrations();

    // Moves a value to a new key; nothing when the old key is missing, and the old key is
    // cleared only once the new one is written.
    static CHIP_ERROR MigrateUint16(Key oldKey, Key newKey);
    static CHIP_ERROR MigrateUint32(Key oldKey, Key newKey);

private:
    static void MigrateKvsMap();
    static void MigrateDacProvider();
    static void MigrateCounterConfigs();
    static void MigrateHardwareVersion();

    struct Migration {
        uint32_t group;
        void (*apply)();
    };
    static const Migration migrationTable[];
};

}  // namespace chip::DeviceLayer::Silabs
