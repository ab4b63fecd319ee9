#pragma once
// The device identity providers of the Matter glue (factory data from the key storage).
#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/device_layer/device_info_provider.h"
#include "chip/device_layer/device_instance_info_provider.h"

namespace chip::DeviceLayer::PYX {
CommissionableDataProvider* GetCommissionableDataProvider();
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
DeviceInfoProvider* GetDeviceInfoProvider();
}  // namespace chip::DeviceLayer::PYX

namespace chip::Credentials::PYX {
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
}  // namespace chip::Credentials::PYX
