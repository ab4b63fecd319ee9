// The Matter configuration store: typed values under 32-bit NVM keys, on top of the storage
// service ("nvm"). Configuration keys are 0x87000 + base * 0x100 + index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"

// Opaque here. Only pointers to it are used, and the .cpp gets the full type from nvm/nvm.h.
struct Nvm;

namespace chip::DeviceLayer::Internal {

// Example: base 3, index 0x22 gives 0x87000 + 0x300 + 0x22 = 0x87322. The index is one byte, so
// each base holds 256 keys.
constexpr uint32_t SilabsConfigKey(uint8_t base, uint8_t index) {
    return 0x87000 + (static_cast<uint32_t>(base) << 8) + index;
}

// Every member is static and no instance is needed. The state the methods share is mNvmInstance,
// set by Init.
class SilabsConfig {
public:
    using Key = uint32_t;

    // Each base selects a 0x100-wide block: 2 is 0x87200, 3 is 0x87300, 4 is 0x87400, 5 is 0x87500
    // and 6 is 0x87600.
    static constexpr uint8_t kMatterFactory_KeyBase = 2;
    static constexpr uint8_t kMatterConfig_KeyBase = 3;
    static constexpr uint8_t kMatterCounter_KeyBase = 4;
    static constexpr uint8_t kMatterKvs_KeyBase = 5;
    // Block 6 follows the key-value block. kMaxConfigKey_MatterKvs ends at 0x876FF so that
    // ValidConfigKey accepts keys in this block as well.
    static constexpr uint8_t kMatterKvs_ExtendedRange = 6;

    // Factory and identity values.
    static constexpr Key kConfigKey_SerialNum = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kConfigKey_MfrDeviceId = SilabsConfigKey(kMatterFactory_KeyBase, 0x01);
    static constexpr Key kConfigKey_MfrDeviceCert = SilabsConfigKey(kMatterFactory_KeyBase, 0x02);
    static constexpr Key kConfigKey_MfrDevicePrivateKey =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x03);
    static constexpr Key kConfigKey_ManufacturingDate =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x04);
    static constexpr Key kConfigKey_SetupPayloadBitSet =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x05);
    static constexpr Key kConfigKey_MfrDeviceICACerts =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x06);
    static constexpr Key kConfigKey_SetupDiscriminator =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x07);
    static constexpr Key kConfigKey_Spake2pIterationCount =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x08);
    static constexpr Key kConfigKey_Spake2pSalt = SilabsConfigKey(kMatterFactory_KeyBase, 0x09);
    static constexpr Key kConfigKey_Spake2pVerifier = SilabsConfigKey(kMatterFactory_KeyBase, 0x0A);
    static constexpr Key kConfigKey_ProductId = SilabsConfigKey(kMatterFactory_KeyBase, 0x0B);
    static constexpr Key kConfigKey_VendorId = SilabsConfigKey(kMatterFactory_KeyBase, 0x0C);
    static constexpr Key kConfigKey_VendorName = SilabsConfigKey(kMatterFactory_KeyBase, 0x0D);
    static constexpr Key kConfigKey_ProductName = SilabsConfigKey(kMatterFactory_KeyBase, 0x0E);
    static constexpr Key kConfigKey_HardwareVersionString =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x0F);
    static constexpr Key KConfigKey_ProductLabel = SilabsConfigKey(kMatterFactory_KeyBase, 0x10);
    static constexpr Key kConfigKey_ProductURL = SilabsConfigKey(kMatterFactory_KeyBase, 0x11);
    static constexpr Key kConfigKey_PartNumber = SilabsConfigKey(kMatterFactory_KeyBase, 0x12);
    static constexpr Key kConfigKey_CACerts = SilabsConfigKey(kMatterFactory_KeyBase, 0x13);
    static constexpr Key kConfigKey_DeviceCerts = SilabsConfigKey(kMatterFactory_KeyBase, 0x14);
    static constexpr Key kConfigKey_hostname = SilabsConfigKey(kMatterFactory_KeyBase, 0x15);
    static constexpr Key kConfigKey_clientid = SilabsConfigKey(kMatterFactory_KeyBase, 0x16);
    static constexpr Key kConfigKey_Test_Event_Trigger_Key =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x17);
    static constexpr Key kConfigKey_HardwareVersion = SilabsConfigKey(kMatterFactory_KeyBase, 0x18);
    static constexpr Key kConfigKey_SoftwareVersionString =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x19);
    // Index 0x1F: indices 0x1A to 0x1E of the factory block have no named key.
    static constexpr Key kConfigKey_PersistentUniqueId =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x1F);
    static constexpr Key kConfigKey_Creds_KeyId = SilabsConfigKey(kMatterFactory_KeyBase, 0x20);
    static constexpr Key kConfigKey_Creds_Base_Addr = SilabsConfigKey(kMatterFactory_KeyBase, 0x21);
    static constexpr Key kConfigKey_Creds_DAC_Offset =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x22);
    static constexpr Key kConfigKey_Creds_DAC_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x23);
    static constexpr Key kConfigKey_Creds_PAI_Offset =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x24);
    static constexpr Key kConfigKey_Creds_PAI_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x25);
    static constexpr Key kConfigKey_Creds_CD_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x26);
    static constexpr Key kConfigKey_Creds_CD_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x27);
    static constexpr Key kConfigKey_Provision_Request =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x28);
    static constexpr Key kConfigKey_Provision_Version =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x29);
    // Index 0x30 is also kMaxConfigKey_MatterFactory, the last factory key named here.
    static constexpr Key kOtaTlvEncryption_KeyId = SilabsConfigKey(kMatterFactory_KeyBase, 0x30);

    // Run-time configuration: erased by a factory reset.
    static constexpr Key kConfigKey_ServiceConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x01);
    static constexpr Key kConfigKey_PairedAccountId = SilabsConfigKey(kMatterConfig_KeyBase, 0x02);
    static constexpr Key kConfigKey_ServiceId = SilabsConfigKey(kMatterConfig_KeyBase, 0x03);
    static constexpr Key kConfigKey_LastUsedEpochKeyId =
        SilabsConfigKey(kMatterConfig_KeyBase, 0x05);
    // Config-block keys, like the others in this block, fall inside the range FactoryResetConfig
    // clears.
    static constexpr Key kConfigKey_FailSafeArmed = SilabsConfigKey(kMatterConfig_KeyBase, 0x06);
    static constexpr Key kConfigKey_GroupKey = SilabsConfigKey(kMatterConfig_KeyBase, 0x07);
    // Where older layouts kept the hardware version (moved by migration 4).
    static constexpr Key kConfigKey_LegacyHardwareVersion =
        SilabsConfigKey(kMatterConfig_KeyBase, 0x08);
    static constexpr Key kConfigKey_RegulatoryLocation =
        SilabsConfigKey(kMatterConfig_KeyBase, 0x09);
    static constexpr Key kConfigKey_CountryCode = SilabsConfigKey(kMatterConfig_KeyBase, 0x0A);
    static constexpr Key kConfigKey_WiFiSSID = SilabsConfigKey(kMatterConfig_KeyBase, 0x0C);
    static constexpr Key kConfigKey_WiFiPSK = SilabsConfigKey(kMatterConfig_KeyBase, 0x0D);
    static constexpr Key kConfigKey_WiFiSEC = SilabsConfigKey(kMatterConfig_KeyBase, 0x0E);
    static constexpr Key kConfigKey_GroupKeyBase = SilabsConfigKey(kMatterConfig_KeyBase, 0x0F);
    static constexpr Key kConfigKey_LockUser = SilabsConfigKey(kMatterConfig_KeyBase, 0x10);
    static constexpr Key kConfigKey_Credential = SilabsConfigKey(kMatterConfig_KeyBase, 0x11);
    static constexpr Key kConfigKey_LockUserName = SilabsConfigKey(kMatterConfig_KeyBase, 0x12);
    static constexpr Key kConfigKey_CredentialData = SilabsConfigKey(kMatterConfig_KeyBase, 0x13);
    static constexpr Key kConfigKey_UserCredentials = SilabsConfigKey(kMatterConfig_KeyBase, 0x14);
    static constexpr Key kConfigKey_WeekDaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x15);
    static constexpr Key kConfigKey_YearDaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x16);
    static constexpr Key kConfigKey_HolidaySchedules = SilabsConfigKey(kMatterConfig_KeyBase, 0x17);
    static constexpr Key kConfigKey_UniqueId = SilabsConfigKey(kMatterConfig_KeyBase, 0x18);
    static constexpr Key kConfigKey_GroupKeyMax = SilabsConfigKey(kMatterConfig_KeyBase, 0x1E);
    static constexpr Key kConfigKey_OpKeyMap = SilabsConfigKey(kMatterConfig_KeyBase, 0x20);
    static constexpr Key kConfigKey_BootCount = SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    // Index 0x22 equals kMaxConfigKey_MatterConfig, so this is the last key the factory reset loop
    // clears.
    static constexpr Key kConfigKey_TotalOperationalHours =
        SilabsConfigKey(kMatterConfig_KeyBase, 0x22);

    // Counters (NVM counter objects).
    static constexpr Key kConfigKey_LifeTimeCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x02);
    // Counter keys are addressed by index through ReadConfigValueCounter and
    // WriteConfigValueCounter. Index 3 maps to 0x87403, this key.
    static constexpr Key kConfigKey_MigrationCounter =
        SilabsConfigKey(kMatterCounter_KeyBase, 0x03);

    // Key-value store: the hash map, then one object per slot (key string followed by value).
    static constexpr Key kConfigKey_KvsStringKeyMap = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    // The first slot is 0x87501, right after the map at 0x87500.
    static constexpr Key kConfigKey_KvsFirstKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0x01);
    // The last slot is 0x875FF, which gives 255 slots in the base-5 block.
    static constexpr Key kConfigKey_KvsLastKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0xFF);

    // The inclusive min/max pairs below bound each block. ValidConfigKey uses only the factory
    // minimum and the key-value maximum.
    static constexpr Key kMinConfigKey_MatterFactory =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterFactory =
        SilabsConfigKey(kMatterFactory_KeyBase, 0x30);
    static constexpr Key kMinConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x00);
    // The upper bound of the factory-reset loop.
    static constexpr Key kMaxConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);
    static constexpr Key kMinConfigKey_MatterCounter =
        SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    // The counter block's upper bound. Counter accessors check the overall valid range, not this
    // bound.
    static constexpr Key kMaxConfigKey_MatterCounter =
        SilabsConfigKey(kMatterCounter_KeyBase, 0x1F);
    static constexpr Key kMinConfigKey_MatterKvs = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    // Reaches into base 6 (0x876FF), so the valid key range extends past the base-5 block.
    static constexpr Key kMaxConfigKey_MatterKvs = SilabsConfigKey(kMatterKvs_ExtendedRange, 0xFF);

    // Opens the record "nvm" (waits until the storage service has published it).
    static CHIP_ERROR Init();

    // The stored size must equal the type's width, or CHIP_ERROR_INVALID_ARGUMENT is returned. An
    // absent or out-of-range key gives CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND.
    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    // Writes the value as little-endian bytes of the type's exact width. An out-of-range key gives
    // CHIP_ERROR_INVALID_ARGUMENT here, whereas the string, binary and counter writers return
    // CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND.
    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    // Without a buffer only the stored length is reported.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    // Reads from `offset`. When more data remains than fits, the buffer is filled, outLen is set,
    // and CHIP_ERROR_BUFFER_TOO_SMALL is returned so the caller can read the rest at a later
    // offset.
    static CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                         size_t offset = 0);
    // counterIdx is added to kMinConfigKey_MatterCounter to form the key.
    static CHIP_ERROR ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val);
    // strLen 0: the string's own length.
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen = 0);
    // A null data pointer is rejected with CHIP_ERROR_INVALID_ARGUMENT.
    static CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen);
    static CHIP_ERROR WriteConfigValueCounter(uint8_t counterIdx, uint32_t val);
    // Succeeds when the key is already absent. The key range is not checked.
    static CHIP_ERROR ClearConfigValue(Key key);
    // A plain existence test with no key-range check.
    static bool ConfigValueExists(Key key);
    // On true, dataLen receives the stored length.
    static bool ConfigValueExists(Key key, size_t& dataLen);
    // Clears every key from kMinConfigKey_MatterConfig to kMaxConfigKey_MatterConfig, and no
    // others.
    static CHIP_ERROR FactoryResetConfig();
    // True for the Matter blocks from base 2 to base 6 and for any key below 0x10000.
    static bool ValidConfigKey(Key key);

private:
    template <typename T>
    static CHIP_ERROR ReadScalar(Key key, T& val);
    template <typename T>
    static CHIP_ERROR WriteScalar(Key key, T val);

    // Set by Init. Until then, every accessor would pass a null handle to the nvm_* calls.
    static Nvm* mNvmInstance;
};

}  // namespace chip::DeviceLayer::Internal
