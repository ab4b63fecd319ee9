// The device's descriptive identity (Basic Information): vendor and product, names, serial
// number, manufacturing date, hardware version. Character outputs are NUL-terminated in the
// caller's buffer; CHIP_ERROR_BUFFER_TOO_SMALL when they do not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip::DeviceLayer {

class DeviceInstanceInfoProvider {
public:
    virtual ~DeviceInstanceInfoProvider() = default;

    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;

    // Product appearance (Basic Information's ProductAppearance); not every device has one.
    enum class ProductFinishEnum : uint8_t {
        kOther = 0,
        kMatte,
        kSatin,
        kPolished,
        kRugged,
        kFabric
    };
    enum class ColorEnum : uint8_t { kBlack = 0, kNavy, kGreen, kTeal, kMaroon, kPurple, kOlive };
    virtual CHIP_ERROR GetProductFinish(ProductFinishEnum*) { return CHIP_ERROR_NOT_IMPLEMENTED; }
    virtual CHIP_ERROR GetProductPrimaryColor(ColorEnum*) { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);

}  // namespace chip::DeviceLayer
