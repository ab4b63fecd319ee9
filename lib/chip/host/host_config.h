// The host's typed configuration store (the ConfigClass of GenericConfigurationManagerImpl) and
// its configuration manager, connectivity manager and diagnostic data provider. Host only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/device_layer/connectivity_manager.h"
#include "chip/device_layer/diagnostic_data_provider.h"
#include "chip/device_layer/generic_configuration_manager_impl.h"
#include "chip/device_layer/generic_connectivity_manager_impl.h"

namespace chip::DeviceLayer {

namespace Internal {

// Values live in a FileStore; keys are the device's configuration key numbers.
class HostConfig {
public:
    using Key = uint32_t;

    static constexpr Key kConfigKey_SerialNum = 0x87200;
    static constexpr Key kConfigKey_ManufacturingDate = 0x87204;
    static constexpr Key kConfigKey_HardwareVersion = 0x87218;
    static constexpr Key kConfigKey_FailSafeArmed = 0x87306;
    static constexpr Key kConfigKey_RegulatoryLocation = 0x87309;
    static constexpr Key kConfigKey_CountryCode = 0x8730A;
    static constexpr Key kConfigKey_UniqueId = 0x87318;
    static constexpr Key kConfigKey_BootCount = 0x87321;
    static constexpr Key kConfigKey_TotalOperationalHours = 0x87322;
    // Run-time configuration: what a factory reset clears.
    static constexpr Key kMinConfigKey_MatterConfig = 0x87300;
    static constexpr Key kMaxConfigKey_MatterConfig = 0x87322;
    static constexpr Key kConfigKey_CounterBase = 0x87400;

    static CHIP_ERROR Init(const char* path);

    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    // Strings are stored without terminator; `buf` receives it. Too small a buffer (no room
    // for the terminator): CHIP_ERROR_BUFFER_TOO_SMALL.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen);
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen);
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);
    static CHIP_ERROR ClearConfigValue(Key key);
    static bool ConfigValueExists(Key key);
    // Clears the run-time configuration range.
    static CHIP_ERROR FactoryResetConfig();
};

}  // namespace Internal

class ConfigurationManagerImpl final
    : public Internal::GenericConfigurationManagerImpl<Internal::HostConfig> {
public:
    static ConfigurationManagerImpl& GetDefaultInstance();

    // Generic start-up, then one more boot counted.
    CHIP_ERROR Init() override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;
    CHIP_ERROR ReadPersistedStorageValue(Key key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(Key key, uint32_t value) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& hours) override;

    static void DoFactoryReset(intptr_t arg);
};

class ConnectivityManagerImpl final
    : public ConnectivityManager,
      public Internal::GenericConnectivityManagerImpl<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_UDP<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoBLE<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoThread<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_WiFi<ConnectivityManagerImpl> {
public:
    static ConnectivityManagerImpl sInstance;

    CHIP_ERROR _Init() { return CHIP_NO_ERROR; }
    void _OnPlatformEvent(const ChipDeviceEvent* event);
    // The host's own network is up whenever the program runs.
    bool _IsWiFiStationConnected() { return true; }
};

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
public:
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    bool SupportsWatermarks() override { return false; }
    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetBootReason(BootReasonType& bootReason) override;
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& faults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& faults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& faults) override;
    // The host's interfaces that have IPv6 addresses (at most 8 each).
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
};

}  // namespace chip::DeviceLayer
