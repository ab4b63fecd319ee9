/*
 * Backs the stack's configuration manager with SilabsConfig storage for this device. Init runs the
 * generic set-up and then bumps the boot count, so GetRebootCount reads a value written at
 * start-up. Persisted counters, operational hours and factory reset go straight to the same store.
 * Boot reason and the Wi-Fi MAC address have no device source.
 */
#include "configuration_manager_impl.h"

#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"
#include "key_value_store_manager_impl.h"

namespace chip::DeviceLayer {

using Internal::SilabsConfig;

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    // One instance for the program, built on first use; ConfigurationMgrImpl returns the same
    // object.
    static ConfigurationManagerImpl sInstance;
    return sInstance;
}

ConfigurationManager& ConfigurationMgrImpl() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

// Start-up never fails from here: a generic initialisation error is only logged, and the result of
// the boot-count write is dropped.
CHIP_ERROR ConfigurationManagerImpl::Init() {
    const CHIP_ERROR err = GenericConfigurationManagerImpl<SilabsConfig>::Init();
    if (err != CHIP_NO_ERROR)
        ChipLogError(DeviceLayer, "Configuration start-up failed: %s", err.Format());
    (void)IncreaseBootCount();
    return CHIP_NO_ERROR;
}

// A stored count that cannot be read (wrong size) counts from zero again.
CHIP_ERROR ConfigurationManagerImpl::IncreaseBootCount() {
    // With no stored key the count starts at 0 and is written back as 1; a stored 7 becomes 8. At
    // the uint32_t maximum the sum wraps to 0.
    uint32_t bootCount = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount) &&
        SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, bootCount) !=
            CHIP_NO_ERROR) {
        bootCount = 0;
    }
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, bootCount + 1);
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    // There is no existence check: a missing key returns the store's own not-found error, unlike
    // operational hours.
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    // Hours that were never stored read as 0 and succeed, so a fresh device reports zero
    // operational hours.
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                         totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                          totalOperationalHours);
}

// No reset cause is recorded, so the reason is always 0 and the call always succeeds.
CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = 0;  // unspecified
    return CHIP_NO_ERROR;
}

// The reset runs later as scheduled work on the stack's thread; a failure to schedule it is
// dropped.
void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(DoFactoryReset);
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t) {
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    const CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if (err != CHIP_NO_ERROR)
        ChipLogError(DeviceLayer, "Factory reset failed: %s", err.Format());
    // The partition is erased even when clearing the configuration failed.
    PersistedStorage::KeyValueStoreManagerImpl::sInstance.ErasePartition();
}

// The Wi-Fi MAC address is reported as unsupported, and nothing is written into the buffer.
CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t*) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(Key key, uint32_t& value) {
    // Only the low 8 bits of the key pick the counter, so 0x1234 and 0x0134 both reach 0x34. A
    // not-found result is renamed to the error that persisted-storage callers expect.
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND
                                                     : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(Key key, uint32_t value) {
    const CHIP_ERROR err =
        SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND
                                                     : err;
}

// The typed accessors that the generic manager calls all forward unchanged to SilabsConfig.
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(ConfigKey key, bool& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(ConfigKey key, uint16_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(ConfigKey key, uint32_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(ConfigKey key, uint64_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(ConfigKey key, bool val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(ConfigKey key, uint16_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(ConfigKey key, uint32_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(ConfigKey key, uint64_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueStr(ConfigKey key, char* buf, size_t bufSize,
                                                        size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(ConfigKey key, const char* str,
                                                         size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
}
CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueBin(ConfigKey key, uint8_t* buf, size_t bufSize,
                                                        size_t& outLen) {
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen);
}
CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueBin(ConfigKey key, const uint8_t* data,
                                                         size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
}

}  // namespace chip::DeviceLayer
