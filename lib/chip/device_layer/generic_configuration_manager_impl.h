// The configuration manager over a typed config store. `ConfigClass` supplies, as static members:
//   Key (an integer type); the keys kConfigKey_UniqueId, kConfigKey_RegulatoryLocation,
//   kConfigKey_CountryCode, kConfigKey_FailSafeArmed, kConfigKey_BootCount,
//   kConfigKey_TotalOperationalHours, kConfigKey_SerialNum, kConfigKey_ManufacturingDate,
//   kConfigKey_HardwareVersion;
//   ReadConfigValue / WriteConfigValue (bool, uint16_t, uint32_t, uint64_t),
//   ReadConfigValueStr(key, buf, bufSize, outLen), WriteConfigValueStr(key, str, strLen),
//   ReadConfigValueBin(key, buf, bufSize, outLen), WriteConfigValueBin(key, data, dataLen),
//   ClearConfigValue(key), ConfigValueExists(key), FactoryResetConfig().
// Missing values are CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND. The store accessors below are virtual
// so that a platform can route them elsewhere.
#pragma once

#include <cstdio>
#include <cstring>

#include "chip/crypto/random.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_config.h"
#include "chip/support/logging.h"

namespace chip::DeviceLayer::Internal {

// All public methods reach the store through the protected virtual wrappers rather than
// ConfigClass directly. A derived class that overrides, say, the uint32_t ReadConfigValue
// therefore changes how the regulatory location, boot count and operational hours are read.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
public:
    using ConfigKey = typename ConfigClass::Key;

    // Makes sure a unique id exists (generated once and stored).
    CHIP_ERROR Init() override {
        // One byte beyond CHIP_DEVICE_CONFIG_UNIQUE_ID_LENGTH for the terminating NUL.
        char uniqueId[CHIP_DEVICE_CONFIG_UNIQUE_ID_LENGTH + 1];
        // Any read failure, not only a missing value, leads to a new id being generated and
        // written to the unique-id key, replacing whatever is there.
        if (GetUniqueId(uniqueId, sizeof(uniqueId)) != CHIP_NO_ERROR) {
            // GenerateUniqueId needs more than 16 bytes, so CHIP_DEVICE_CONFIG_UNIQUE_ID_LENGTH
            // must be at least 16 or Init fails with CHIP_ERROR_BUFFER_TOO_SMALL.
            ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof(uniqueId)));
            // Stores the 16 hexadecimal digits without the NUL; strlen relies on the terminator
            // GenerateUniqueId leaves at buf[16].
            ReturnErrorOnFailure(StoreUniqueId(uniqueId, std::strlen(uniqueId)));
        }
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override {
        // Fails with CHIP_ERROR_BUFFER_TOO_SMALL rather than truncating when the configured string
        // does not fit.
        return CopyString(CHIP_DEVICE_CONFIG_DEVICE_SOFTWARE_VERSION_STRING, buf, bufSize);
    }
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override {
        // Fixed at build time; never read from the store.
        softwareVer = CHIP_DEVICE_CONFIG_DEVICE_SOFTWARE_VERSION;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetFirmwareBuildChipEpochTime(System::Clock::Seconds32& buildTime) override {
        // Returns the in-memory value that SetFirmwareBuildChipEpochTime last set, or the
        // configured build time.
        buildTime = mFirmwareBuildTime;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetFirmwareBuildChipEpochTime(System::Clock::Seconds32 buildTime) override {
        // Changes only this object's member; nothing is written to the config store, so a new
        // instance starts again from the configured build time.
        mFirmwareBuildTime = buildTime;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceTypeId(uint32_t& deviceType) override {
        deviceType = CHIP_DEVICE_CONFIG_DEVICE_TYPE;
        return CHIP_NO_ERROR;
    }
    bool IsCommissionableDeviceTypeEnabled() override {
        // Any nonzero configuration value enables it.
        return CHIP_DEVICE_CONFIG_ENABLE_COMMISSIONABLE_DEVICE_TYPE != 0;
    }
    bool IsCommissionableDeviceNameEnabled() override {
        return CHIP_DEVICE_CONFIG_ENABLE_COMMISSIONABLE_DEVICE_NAME != 0;
    }
    CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override {
        return CopyString(CHIP_DEVICE_CONFIG_DEVICE_NAME, buf, bufSize);
    }
    CHIP_ERROR GetInitialPairingHint(uint16_t& pairingHint) override {
        // Pairing hints and instructions come from build configuration only, not from the store.
        pairingHint = CHIP_DEVICE_CONFIG_PAIRING_INITIAL_HINT;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInitialPairingInstruction(char* buf, size_t bufSize) override {
        return CopyString(CHIP_DEVICE_CONFIG_PAIRING_INITIAL_INSTRUCTION, buf, bufSize);
    }
    CHIP_ERROR GetSecondaryPairingHint(uint16_t& pairingHint) override {
        pairingHint = CHIP_DEVICE_CONFIG_PAIRING_SECONDARY_HINT;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSecondaryPairingInstruction(char* buf, size_t bufSize) override {
        return CopyString(CHIP_DEVICE_CONFIG_PAIRING_SECONDARY_INSTRUCTION, buf, bufSize);
    }
    CHIP_ERROR GetLocationCapability(uint8_t& location) override {
        location = CHIP_DEVICE_CONFIG_DEFAULT_LOCATION_CAPABILITY;
        return CHIP_NO_ERROR;
    }
    // The stored location; when none is stored yet, the location capability (which is then
    // stored).
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        // Read as uint32_t because StoreRegulatoryLocation writes that width.
        uint32_t value = 0;
        if (ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value) == CHIP_NO_ERROR) {
            // A stored value above 255, e.g. 300, is rejected with
            // CHIP_ERROR_INVALID_INTEGER_VALUE instead of being truncated to 44.
            VerifyOrReturnError(value <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
            location = static_cast<uint8_t>(value);
            return CHIP_NO_ERROR;
        }
        // Reached on any read failure, including a missing value: the location capability becomes
        // the answer.
        ReturnErrorOnFailure(GetLocationCapability(location));
        // A failed store is only logged; the caller still gets the capability and CHIP_NO_ERROR,
        // and the next call tries to store it again.
        if (StoreRegulatoryLocation(location) != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Failed to store RegulatoryLocation");
        }
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
        // The cast is needed because there is no uint8_t overload; a uint8_t argument would be
        // ambiguous among the integer overloads.
        return WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation,
                                static_cast<uint32_t>(location));
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        // Buffer handling is ConfigClass's; codeLen receives the length it reports.
        return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        // The length read is discarded; callers get only the buffer contents.
        size_t len = 0;
        return ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, len);
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    // A random 64-bit value as 16 upper-case hexadecimal digits.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) override {
        // 16 digits plus the NUL need at least 17 bytes.
        VerifyOrReturnError(buf != nullptr && bufSize > 16, CHIP_ERROR_BUFFER_TOO_SMALL);
        uint8_t random[8];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random));
        for (size_t i = 0; i < sizeof(random); ++i) {
            // Each call writes two digits and a NUL at buf[2*i+2]; the next iteration overwrites
            // that NUL, so only the last one, at buf[16], remains. A byte 0x3A becomes "3A".
            std::snprintf(&buf[2 * i], 3, "%02X", random[i]);
        }
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreSerialNumber(const char* serialNum, size_t serialNumLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_SerialNum, serialNum, serialNumLen);
    }
    CHIP_ERROR StoreManufacturingDate(const char* mfgDate, size_t mfgDateLen) override {
        return WriteConfigValueStr(ConfigClass::kConfigKey_ManufacturingDate, mfgDate, mfgDateLen);
    }
    CHIP_ERROR StoreHardwareVersion(uint16_t hardwareVer) override {
        // hardwareVer is uint16_t, so the uint16_t overload is chosen.
        return WriteConfigValue(ConfigClass::kConfigKey_HardwareVersion, hardwareVer);
    }
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override {
        return ReadConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override {
        return WriteConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override {
        return ReadConfigValue(ConfigClass::kConfigKey_TotalOperationalHours,
                               totalOperationalHours);
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override {
        return WriteConfigValue(ConfigClass::kConfigKey_TotalOperationalHours,
                                totalOperationalHours);
    }
    // Boot reasons are not recorded by the generic layer: always "unspecified".
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override {
        // 0 is BootReasonType::kUnspecified.
        bootReason = 0;
        return CHIP_NO_ERROR;
    }
    // Writes are refused, consistent with GetBootReason ignoring the store.
    CHIP_ERROR StoreBootReason(uint32_t) override { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    CHIP_ERROR GetFailSafeArmed(bool& val) override {
        return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    CHIP_ERROR SetFailSafeArmed(bool val) override {
        return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
    }
    // Always true for the generic layer, whatever the store holds.
    bool IsFullyProvisioned() override { return true; }
    void LogDeviceConfig() override {
        // Initialised so the log line prints an empty id and a count of 0 when the reads fail,
        // since their errors are ignored.
        char uniqueId[CHIP_DEVICE_CONFIG_UNIQUE_ID_LENGTH + 1] = "";
        uint32_t rebootCount = 0;
        (void)GetUniqueId(uniqueId, sizeof(uniqueId));
        (void)GetRebootCount(rebootCount);
        // Cast because %u expects unsigned int.
        ChipLogProgress(DeviceLayer, "Device configuration: unique id %s, reboot count %u",
                        uniqueId, static_cast<unsigned>(rebootCount));
    }
    // No self-test is run by the generic layer.
    void RunConfigUnitTest() override {}

protected:
    // Each wrapper forwards unchanged to the same-named ConfigClass static; the overload is chosen
    // by the value's type, so the stored width follows the caller's variable.
    virtual CHIP_ERROR ReadConfigValue(ConfigKey key, bool& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(ConfigKey key, uint16_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(ConfigKey key, uint32_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValue(ConfigKey key, uint64_t& val) {
        return ConfigClass::ReadConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(ConfigKey key, bool val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(ConfigKey key, uint16_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(ConfigKey key, uint32_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR WriteConfigValue(ConfigKey key, uint64_t val) {
        return ConfigClass::WriteConfigValue(key, val);
    }
    virtual CHIP_ERROR ReadConfigValueStr(ConfigKey key, char* buf, size_t bufSize,
                                          size_t& outLen) {
        return ConfigClass::ReadConfigValueStr(key, buf, bufSize, outLen);
    }
    virtual CHIP_ERROR WriteConfigValueStr(ConfigKey key, const char* str, size_t strLen) {
        return ConfigClass::WriteConfigValueStr(key, str, strLen);
    }
    virtual CHIP_ERROR ReadConfigValueBin(ConfigKey key, uint8_t* buf, size_t bufSize,
                                          size_t& outLen) {
        return ConfigClass::ReadConfigValueBin(key, buf, bufSize, outLen);
    }
    virtual CHIP_ERROR WriteConfigValueBin(ConfigKey key, const uint8_t* data, size_t dataLen) {
        return ConfigClass::WriteConfigValueBin(key, data, dataLen);
    }

private:
    static CHIP_ERROR CopyString(const char* value, char* buf, size_t bufSize) {
        const size_t len = std::strlen(value);
        // Requires len < bufSize so the NUL fits: "abc" needs a bufSize of at least 4. A null buf
        // is reported as too small.
        VerifyOrReturnError(buf != nullptr && len < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
        // Copies len + 1 bytes, the terminator included.
        std::memcpy(buf, value, len + 1);
        return CHIP_NO_ERROR;
    }

    // Starts at the configured build time; only SetFirmwareBuildChipEpochTime changes it.
    System::Clock::Seconds32 mFirmwareBuildTime{
        CHIP_DEVICE_CONFIG_FIRMWARE_BUILD_TIME_MATTER_EPOCH_S};
};

}  // namespace chip::DeviceLayer::Internal
