// Device configuration: identity values the stack reports and state it keeps across reboots
// (boot count, operational hours, regulatory location, fail-safe flag, unique id).
//
// `ConfigurationMgr()` is the platform's instance (`ConfigurationMgrImpl()`, defined by the
// platform) unless replaced with SetConfigurationMgr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/system/clock.h"

namespace chip::DeviceLayer {

// Every member is pure virtual, so each platform supplies the storage behind these Get/Store
// pairs.
class ConfigurationManager {
public:
    using Key = uint16_t;  // persisted-storage counter key

    // These limits give callers the sizes to use for the char buffers passed to the Get methods.
    static constexpr size_t kMaxSerialNumberLength = 32;
    static constexpr size_t kMaxUniqueIDLength = 32;
    static constexpr size_t kMaxSoftwareVersionStringLength = 64;
    // GetPrimaryWiFiMACAddress takes no size, so its buffer must hold at least this many (6)
    // bytes.
    static constexpr size_t kPrimaryMACAddressLength = 6;

    virtual ~ConfigurationManager() = default;

    virtual CHIP_ERROR Init() = 0;

    // Writes kPrimaryMACAddressLength bytes into `buf`.
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) = 0;
    virtual CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) = 0;
    virtual CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) = 0;
    virtual bool IsCommissionableDeviceTypeEnabled() = 0;
    virtual bool IsCommissionableDeviceNameEnabled() = 0;
    virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) = 0;
    virtual CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetLocationCapability(uint8_t& location) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
    // `bufSize` is the capacity and `codeLen` receives the number of characters actually written.
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
    // Produces a new unique id into `buf`; storing it is a separate StoreUniqueId call.
    virtual CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) = 0;
    virtual CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) = 0;
    virtual CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
    // The flag persists across reboots, unlike the in-memory fail-safe timer.
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual bool IsFullyProvisioned() = 0;
    virtual bool CanFactoryReset() = 0;
    // Clears the stored configuration and the key-value store (asynchronously, on the stack's
    // thread).
    virtual void InitiateFactoryReset() = 0;
    // Reads one 32-bit counter kept under `key` in persisted storage; WritePersistedStorageValue
    // is the matching write.
    virtual CHIP_ERROR ReadPersistedStorageValue(Key key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(Key key, uint32_t value) = 0;
    virtual void LogDeviceConfig() = 0;
    virtual void RunConfigUnitTest() = 0;
};

// Returns a reference, so a valid instance is always available: the one set by
// SetConfigurationMgr, or otherwise the platform's.
ConfigurationManager& ConfigurationMgr();
// Passing nullptr makes ConfigurationMgr fall back to ConfigurationMgrImpl.
void SetConfigurationMgr(ConfigurationManager* configurationManager);  // nullptr: the platform's
ConfigurationManager& ConfigurationMgrImpl();                          // defined by the platform

}  // namespace chip::DeviceLayer
