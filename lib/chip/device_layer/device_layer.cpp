/*
 * Holds the device layer's process-wide objects as file-local pointers, each paired with a setter
 * that only stores the pointer. For the system layer, UDP endpoint manager, configuration manager
 * and diagnostic data provider, the getter returns the installed object when one is set and
 * otherwise the platform's *Impl object, so setting nullptr restores the platform default. The
 * commissionable data, device instance info, device info and attestation credentials getters have
 * no fallback and return the stored pointer, which is nullptr until a setter runs. Nothing here
 * allocates or deletes, so an installed object must outlive its use.
 */
#include "chip/device_layer/device_layer.h"

#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_attestation_credentials_provider.h"
#include "chip/device_layer/device_info_provider.h"
#include "chip/device_layer/device_instance_info_provider.h"
#include "chip/device_layer/diagnostic_data_provider.h"

namespace chip::DeviceLayer {
namespace {

// Every pointer starts as nullptr, meaning the platform object for the first four and no provider
// for the rest.
System::Layer* gSystemLayerOverride = nullptr;
Inet::EndPointManager* gUdpOverride = nullptr;
ConfigurationManager* gConfigurationManager = nullptr;
DiagnosticDataProvider* gDiagnosticDataProvider = nullptr;
CommissionableDataProvider* gCommissionableDataProvider = nullptr;
DeviceInstanceInfoProvider* gDeviceInstanceInfoProvider = nullptr;
DeviceInfoProvider* gDeviceInfoProvider = nullptr;

}  // namespace

System::Layer& SystemLayer() {
    // Only the chosen branch of the conditional runs, so SystemLayerImpl() is not called while an
    // override is installed.
    return gSystemLayerOverride != nullptr ? *gSystemLayerOverride : SystemLayerImpl();
}
void SetSystemLayerForTesting(System::Layer* layer) {
    gSystemLayerOverride = layer;
}

Inet::EndPointManager& UDPEndPointManager() {
    return gUdpOverride != nullptr ? *gUdpOverride : UDPEndPointManagerImpl();
}
void SetUDPEndPointManagerForTesting(Inet::EndPointManager* manager) {
    gUdpOverride = manager;
}

ConfigurationManager& ConfigurationMgr() {
    return gConfigurationManager != nullptr ? *gConfigurationManager : ConfigurationMgrImpl();
}
void SetConfigurationMgr(ConfigurationManager* configurationManager) {
    gConfigurationManager = configurationManager;
}

DiagnosticDataProvider& GetDiagnosticDataProvider() {
    return gDiagnosticDataProvider != nullptr ? *gDiagnosticDataProvider
                                              : GetDiagnosticDataProviderImpl();
}
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider) {
    gDiagnosticDataProvider = provider;
}

// Callers must check for nullptr; there is no platform default to fall back on.
CommissionableDataProvider* GetCommissionableDataProvider() {
    return gCommissionableDataProvider;
}
void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    gCommissionableDataProvider = provider;
}

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return gDeviceInstanceInfoProvider;
}
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    gDeviceInstanceInfoProvider = provider;
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return gDeviceInfoProvider;
}
void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    gDeviceInfoProvider = provider;
}

}  // namespace chip::DeviceLayer

namespace chip::Credentials {
namespace {
DeviceAttestationCredentialsProvider* gDacProvider = nullptr;
}

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return gDacProvider;
}
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    gDacProvider = provider;
}

}  // namespace chip::Credentials
