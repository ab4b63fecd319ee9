/*
 * Answers the device-identity queries from items of the Matter device-info key type. Text items
 * are copied into caller buffers by LoadFactoryText. Vendor ID, product ID and hardware version
 * are read by LoadFactoryUint16. The manufacturing date is decoded from one 4-byte item. The
 * rotating-ID unique ID is reported empty. One static instance is returned by
 * PYX::GetDeviceInstanceInfoProvider.
 */
#include "pyx_device_instance_info_provider.h"

#include "crypto_storage.h"
#include "factory_items.h"

namespace chip::DeviceLayer {
namespace {

// Item numbers within the device-info key type. Each getter below reads exactly one of them.
enum DeviceInfoItem : uint32_t {
    kVendorId = 0,
    kProductId = 1,
    kVendorName = 2,
    kProductName = 3,
    kPartNumber = 4,
    kProductURL = 5,
    kProductLabel = 6,
    kSerialNumber = 7,
    kManufacturingDate = 8,
    kHardwareVersion = 9,
    kHardwareVersionString = 10,
};

constexpr KiroHalCryptoKeyType kDeviceInfo = KiroHalCryptoKeyTypeMatterDeviceInfo;
// Year (2 bytes, little-endian), month, day.
constexpr size_t kManufacturingDateSize = 4;

// Every text getter goes through this, so all of them read from the same key type.
CHIP_ERROR LoadText(DeviceInfoItem item, char* buf, size_t bufSize) {
    return PYX::LoadFactoryText(kDeviceInfo, item, buf, bufSize);
}

}  // namespace

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return LoadText(kVendorName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    return PYX::LoadFactoryUint16(kDeviceInfo, kVendorId, vendorId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadText(kProductName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    return PYX::LoadFactoryUint16(kDeviceInfo, kProductId, productId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadText(kPartNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadText(kProductURL, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadText(kProductLabel, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadText(kSerialNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    uint8_t date[kManufacturingDateSize] = {};
    MutableByteSpan span(date);
    // The span starts at 4 bytes and is resized by the loader. The size check that follows rejects
    // a shorter stored item.
    ReturnErrorOnFailure(PYX::LoadCryptoStorageKey(kDeviceInfo, kManufacturingDate, span));
    VerifyOrReturnError(span.size() == kManufacturingDateSize, CHIP_ERROR_INVALID_INTEGER_VALUE);
    // The first two bytes form a little-endian year. For example, date[0] = 0x10 and date[1] =
    // 0x02 give 0x0210. The outputs are written only after both checks pass.
    year = static_cast<uint16_t>(date[0] | (date[1] << 8));
    month = date[2];
    day = date[3];
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    return PYX::LoadFactoryUint16(kDeviceInfo, kHardwareVersion, hardwareVersion);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    return LoadText(kHardwareVersionString, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(
    MutableByteSpan& uniqueIdSpan) {
    // Success with a zero-length span, which keeps the caller's memory.
    uniqueIdSpan = uniqueIdSpan.first(0);
    return CHIP_NO_ERROR;
}

DeviceInstanceInfoProviderImpl* PYX::GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl provider;
    return &provider;
}

}  // namespace chip::DeviceLayer
