// The device's configuration manager: the stack's generic one over SilabsConfig, with the boot
// count, operational hours, persisted counters and factory reset of this device.
#pragma once

#include "chip/device_layer/generic_configuration_manager_impl.h"
#include "silabs_config.h"

namespace chip::DeviceLayer {

// A final subclass of the generic manager over SilabsConfig. The public overrides answer the
// stack's queries, and the private ones are the storage hooks the generic base reads and writes
// through.
class ConfigurationManagerImpl final
    : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
public:
    // The one instance that ConfigurationMgrImpl returns.
    static ConfigurationManagerImpl& GetDefaultInstance();

    CHIP_ERROR Init() override;
    // Adds one to the stored boot count; Init calls it on every start.
    CHIP_ERROR IncreaseBootCount();
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    // Always true, so factory reset is always offered.
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;
    // Static with an intptr_t argument so it matches the work callback that InitiateFactoryReset
    // schedules.
    static void DoFactoryReset(intptr_t arg);
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    // Only the low 8 bits of the key choose the counter.
    CHIP_ERROR ReadPersistedStorageValue(Key key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(Key key, uint32_t value) override;
    // Empty, since there is no configuration self-test.
    void RunConfigUnitTest() override {}

private:
    using ConfigKey = Internal::SilabsConfig::Key;

    // Each storage hook forwards to the SilabsConfig function of the same name and type.
    CHIP_ERROR ReadConfigValue(ConfigKey key, bool& val) override;
    CHIP_ERROR ReadConfigValue(ConfigKey key, uint16_t& val) override;
    CHIP_ERROR ReadConfigValue(ConfigKey key, uint32_t& val) override;
    CHIP_ERROR ReadConfigValue(ConfigKey key, uint64_t& val) override;
    CHIP_ERROR WriteConfigValue(ConfigKey key, bool val) override;
    CHIP_ERROR WriteConfigValue(ConfigKey key, uint16_t val) override;
    CHIP_ERROR WriteConfigValue(ConfigKey key, uint32_t val) override;
    CHIP_ERROR WriteConfigValue(ConfigKey key, uint64_t val) override;
    CHIP_ERROR ReadConfigValueStr(ConfigKey key, char* buf, size_t bufSize,
                                  size_t& outLen) override;
    CHIP_ERROR WriteConfigValueStr(ConfigKey key, const char* str, size_t strLen) override;
    CHIP_ERROR ReadConfigValueBin(ConfigKey key, uint8_t* buf, size_t bufSize,
                                  size_t& outLen) override;
    CHIP_ERROR WriteConfigValueBin(ConfigKey key, const uint8_t* data, size_t dataLen) override;
};

}  // namespace chip::DeviceLayer
