#pragma once
// The device's descriptive identity from the factory items (key type
// KiroHalCryptoKeyTypeMatterDeviceInfo). Texts are copied as stored, with their NUL.
#include "chip/device_layer/device_instance_info_provider.h"

namespace chip::DeviceLayer {

class DeviceInstanceInfoProviderImpl final : public DeviceInstanceInfoProvider {
public:
    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    // Nothing is written on error.
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    // No rotating device identifier: success, empty.
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;
};

namespace PYX {
DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();
}  // namespace PYX

}  // namespace chip::DeviceLayer
