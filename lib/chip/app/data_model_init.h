// Bringing the data model up on a device: access control over the persistent storage, the
// endpoints' attribute storage (non-volatile attributes restored), the interaction model on the
// exchange manager, the cluster servers, and the reactions to fabric removal and fail-safe
// expiry.
#pragma once

#include <cstdint>
#include <span>

#include "chip/app/clusters/root_clusters.h"
#include "chip/app/default_attribute_persistence_provider.h"
#include "chip/app/util/af_types.h"
#include "chip/app/util/attribute_storage.h"
#include "chip/core/persistent_storage_delegate.h"
#include "chip/messaging/exchange_manager.h"

namespace chip {
class FabricTable;
}

namespace chip::app {

struct DataModelInitParams {
    PersistentStorageDelegate* storage = nullptr;           // required
    FabricTable* fabricTable = nullptr;                     // required
    FailSafeContext* failSafe = nullptr;                    // required
    Messaging::ExchangeManager* exchangeManager = nullptr;  // required
    System::Layer* systemLayer = nullptr;                   // required
    AdministratorCommissioningWindow* window = nullptr;     // required
    std::span<const EmberAfEndpointDefinition> endpoints;   // the device's (generated) tables
    RandomFunction random = nullptr;                        // data versions' start values
    // Device layer interfaces; null: the device layer's installed ones.
    DeviceLayer::DeviceInstanceInfoProvider* instanceInfo = nullptr;
    DeviceLayer::ConfigurationManager* configuration = nullptr;
    DeviceLayer::DiagnosticDataProvider* diagnostics = nullptr;
    // Told after CommissioningComplete succeeded and after the fail-safe expired (the server
    // posts kCommissioningComplete / kFailSafeTimerExpired); may be null.
    void (*onCommissioningComplete)(FabricIndex fabricIndex) = nullptr;
    void (*onFailSafeExpired)(FabricIndex fabricIndex) = nullptr;
};

CHIP_ERROR InitDataModel(const DataModelInitParams& params);
void ShutdownDataModel();

}  // namespace chip::app
