/*
 * Brings the data model up once and down again, holding every object it wires together in the
 * file-scope gState. InitDataModel checks the required parameters, picks device layer defaults,
 * initializes access control and the interaction model engine, and hooks up fabric removal and
 * fail-safe expiry. It then constructs and registers the root cluster servers and configures the
 * endpoints with attribute persistence. ShutdownDataModel undoes this only after a successful
 * InitDataModel, the only place that sets gState.initialized.
 */
#include "chip/app/data_model_init.h"

#include <optional>

#include "chip/app/access/access_control.h"
#include "chip/app/interaction_model_engine.h"
#include "chip/credentials/fabric_table.h"
#include "chip/opcreds/operational_credentials_server.h"

namespace chip::app {
namespace {

// Device types for ACL targets, from the endpoint tables.
class TableDeviceTypeResolver : public Access::DeviceTypeResolver {
public:
    // Matches the device type against the list in the endpoint's definition; an endpoint with no
    // definition holds no device types.
    bool IsDeviceTypeOnEndpoint(DeviceTypeId deviceType, EndpointId endpoint) override {
        const EmberAfEndpointDefinition* definition = emberAfFindEndpoint(endpoint);
        if (definition == nullptr) {
            return false;
        }
        for (const EmberAfDeviceType& type : definition->deviceTypes) {
            if (type.deviceId == deviceType) {
                return true;
            }
        }
        return false;
    }
};

// What goes when a fabric goes: its ACL entries and its subscriptions.
class FabricRemovalHandler : public FabricTable::Delegate {
public:
    // The result of the ACL deletion is ignored, so the engine is told of the removal even if that
    // deletion failed.
    void OnFabricRemoved(const FabricTable&, FabricIndex fabricIndex) override {
        (void)Access::GetAccessControl().DeleteAllEntriesForFabric(fabricIndex);
        InteractionModelEngine::GetInstance()->OnFabricRemoved(fabricIndex);
    }
};

// Rolls back what a commissioner did under the fail-safe (the fabric table's pending data is the
// Operational Credentials server's to revert).
class FailSafeRollback : public FailSafeContext::Delegate {
public:
    void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocCommandInvoked,
                                bool updateNocCommandInvoked) override {
        (void)updateNocCommandInvoked;
        // AddNOC is the command that puts a new fabric under the fail-safe, so only then are that
        // fabric's ACL entries and engine state dropped; after UpdateNOC alone the fabric stays.
        if (addNocCommandInvoked) {
            (void)Access::GetAccessControl().DeleteAllEntriesForFabric(fabricIndex);
            InteractionModelEngine::GetInstance()->OnFabricRemoved(fabricIndex);
        }
        (void)Clusters::GeneralCommissioning::Attributes::Breadcrumb::Set(kRootEndpointId, 0);
        if (onExpired != nullptr) {
            onExpired(fabricIndex);
        }
    }

    // Copied from DataModelInitParams::onFailSafeExpired; null means no callback.
    void (*onExpired)(FabricIndex) = nullptr;
};

// The cluster servers sit in std::optional because their constructors take objects known only once
// InitDataModel runs; they are emplaced there and nothing here resets them.
struct DataModelState {
    TableDeviceTypeResolver resolver;
    DefaultAttributePersistenceProvider persistence;
    FabricRemovalHandler fabricRemoval;
    FailSafeRollback rollback;
    DescriptorAttrAccess descriptor;
    AccessControlAttrAccess accessControl;
    GroupKeyManagementAttrAccess groupKeyManagement;
    std::optional<BasicInformationAttrAccess> basicInformation;
    std::optional<GeneralCommissioningServer> generalCommissioning;
    std::optional<GeneralDiagnosticsAttrAccess> generalDiagnostics;
    std::optional<AdministratorCommissioningAttrAccess> administratorCommissioning;
    // Kept so ShutdownDataModel can remove the fabric delegate from the same table.
    FabricTable* fabrics = nullptr;
    bool initialized = false;
};

DataModelState gState;

// Dereferences the optionals, so it must only run after InitDataModel has emplaced them.
void RegisterAttributeAccess() {
    registerAttributeAccessOverride(&gState.descriptor);
    registerAttributeAccessOverride(&gState.accessControl);
    registerAttributeAccessOverride(&gState.groupKeyManagement);
    registerAttributeAccessOverride(&*gState.basicInformation);
    registerAttributeAccessOverride(&*gState.generalCommissioning);
    registerAttributeAccessOverride(&*gState.generalDiagnostics);
    registerAttributeAccessOverride(&*gState.administratorCommissioning);
}

}  // namespace

CHIP_ERROR InitDataModel(const DataModelInitParams& params) {
    // A second call before ShutdownDataModel is refused.
    VerifyOrReturnError(!gState.initialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(params.storage != nullptr && params.fabricTable != nullptr &&
                            params.failSafe != nullptr && params.exchangeManager != nullptr &&
                            params.systemLayer != nullptr && params.window != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Null device layer interfaces fall back to the device layer's installed ones; only the
    // instance info provider is then checked for null.
    DeviceLayer::DeviceInstanceInfoProvider* info =
        params.instanceInfo ? params.instanceInfo : DeviceLayer::GetDeviceInstanceInfoProvider();
    DeviceLayer::ConfigurationManager& configuration =
        params.configuration ? *params.configuration : DeviceLayer::ConfigurationMgr();
    DeviceLayer::DiagnosticDataProvider& diagnostics =
        params.diagnostics ? *params.diagnostics : DeviceLayer::GetDiagnosticDataProvider();
    VerifyOrReturnError(info != nullptr, CHIP_ERROR_INCORRECT_STATE);

    // Access control comes first because the interaction model engine is handed it next.
    ReturnErrorOnFailure(Access::GetAccessControl().Init(params.storage, &gState.resolver));
    ReturnErrorOnFailure(InteractionModelEngine::GetInstance()->Init(
        params.exchangeManager, &Access::GetAccessControl(), params.systemLayer));

    gState.fabrics = params.fabricTable;
    // The callback is stored before the rollback delegate is registered, so any expiry that
    // delegate sees already has it.
    gState.rollback.onExpired = params.onFailSafeExpired;
    params.failSafe->Init(*params.systemLayer);
    ReturnErrorOnFailure(params.failSafe->AddDelegate(&gState.rollback));
    ReturnErrorOnFailure(params.fabricTable->AddFabricDelegate(&gState.fabricRemoval));

    // Constructed only after the fail-safe and fabric table are set up, since the servers are
    // built from them.
    gState.basicInformation.emplace(*info, configuration);
    gState.generalCommissioning.emplace(*params.failSafe, *params.fabricTable, configuration,
                                        params.window, params.onCommissioningComplete);
    gState.generalDiagnostics.emplace(diagnostics, *params.systemLayer);
    gState.administratorCommissioning.emplace(*params.window);
    RegisterAttributeAccess();
    ReturnErrorOnFailure(InteractionModelEngine::GetInstance()->RegisterCommandHandler(
        &*gState.generalCommissioning));
    SetAdministratorCommissioningContext(params.window, params.failSafe, params.fabricTable);
    SetGeneralDiagnosticsContext(&*gState.generalDiagnostics);
    ReturnErrorOnFailure(Clusters::OperationalCredentials::Server::Instance().Init(
        {params.fabricTable, params.failSafe, &Access::GetAccessControl()}));

    // Persistence needs its storage before emberAfEndpointConfigure, which gets it with the
    // endpoint tables and the random function for data version start values.
    gState.persistence.Init(params.storage);
    ReturnErrorOnFailure(
        emberAfEndpointConfigure(params.endpoints, &gState.persistence, params.random));
    // Any failure above returns with the flag still false, so ShutdownDataModel then does nothing.
    gState.initialized = true;
    return CHIP_NO_ERROR;
}

void ShutdownDataModel() {
    if (!gState.initialized) {
        return;
    }
    // Teardown roughly reverses InitDataModel: endpoints and Operational Credentials first, the
    // command handler before the engine shuts down, then the attribute access overrides, the
    // fabric delegate and the cluster contexts.
    emberAfEndpointShutdown();
    Clusters::OperationalCredentials::Server::Instance().Shutdown();
    InteractionModelEngine::GetInstance()->UnregisterCommandHandler(&*gState.generalCommissioning);
    InteractionModelEngine::GetInstance()->Shutdown();
    for (AttributeAccessInterface* access :
         {static_cast<AttributeAccessInterface*>(&gState.descriptor),
          static_cast<AttributeAccessInterface*>(&gState.accessControl),
          static_cast<AttributeAccessInterface*>(&gState.groupKeyManagement),
          static_cast<AttributeAccessInterface*>(&*gState.basicInformation),
          static_cast<AttributeAccessInterface*>(&*gState.generalCommissioning),
          static_cast<AttributeAccessInterface*>(&*gState.generalDiagnostics),
          static_cast<AttributeAccessInterface*>(&*gState.administratorCommissioning)}) {
        unregisterAttributeAccessOverride(access);
    }
    gState.fabrics->RemoveFabricDelegate(&gState.fabricRemoval);
    SetAdministratorCommissioningContext(nullptr, nullptr, nullptr);
    SetGeneralDiagnosticsContext(nullptr);
    gState.initialized = false;
}

}  // namespace chip::app
