// Cluster servers of the root endpoint and the Descriptor: attribute access (and command
// handling where the cluster's commands are served here). Each takes what it reports from the
// device layer interfaces it is given; chip::app::InitDataModel makes and registers them.
#pragma once

#include "chip/app/attribute_access_interface.h"
#include "chip/app/clusters/cluster_objects.h"
#include "chip/app/command_handler.h"
#include "chip/app/data_model/nullable.h"
#include "chip/app/fail_safe_context.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_instance_info_provider.h"
#include "chip/device_layer/diagnostic_data_provider.h"
#include "chip/system/clock.h"
#include "chip/system/system_layer.h"

namespace chip {
// Only referenced here through references and pointers, so a forward declaration is enough.
class FabricTable;
}

namespace chip::app {

// What the Administrator Commissioning cluster needs of the commissioning window.
class AdministratorCommissioningWindow {
public:
    // Virtual destructor so implementations can be destroyed through this interface.
    virtual ~AdministratorCommissioningWindow() = default;
    // `verifier`: w0 ‖ L as the OpenCommissioningWindow command carries it (97 bytes).
    virtual CHIP_ERROR OpenEnhancedCommissioningWindow(System::Clock::Seconds32 timeout,
                                                       uint16_t discriminator, ByteSpan verifier,
                                                       uint32_t iterations, ByteSpan salt,
                                                       FabricIndex fabricIndex,
                                                       VendorId vendorId) = 0;
    virtual void CloseCommissioningWindow() = 0;
    // 0 not open, 1 enhanced window open, 2 basic window open.
    virtual uint8_t WindowStatus() const = 0;
    // Nullable: the opener's fabric and vendor may be absent, and are reported as null.
    virtual DataModel::Nullable<FabricIndex> OpenerFabricIndex() const = 0;
    virtual DataModel::Nullable<VendorId> OpenerVendorId() const = 0;
};

// Constructed with no endpoint, while every other class here passes kRootEndpointId, so it is not
// bound to the root endpoint.
class DescriptorAttrAccess : public AttributeAccessInterface {
public:
    DescriptorAttrAccess() : AttributeAccessInterface(std::nullopt, Clusters::Descriptor::Id) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
};

// Serves both reads and writes of Access Control on the root endpoint.
class AccessControlAttrAccess : public AttributeAccessInterface {
public:
    AccessControlAttrAccess()
        : AttributeAccessInterface(kRootEndpointId, Clusters::AccessControl::Id) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
    CHIP_ERROR Write(const ConcreteDataAttributePath& path,
                     AttributeValueDecoder& decoder) override;
};

class BasicInformationAttrAccess : public AttributeAccessInterface {
public:
    // Keeps references to the provider and the configuration manager, so both must outlive this
    // object.
    BasicInformationAttrAccess(DeviceLayer::DeviceInstanceInfoProvider& info,
                               DeviceLayer::ConfigurationManager& configuration)
        : AttributeAccessInterface(kRootEndpointId, Clusters::BasicInformation::Id),
          info_(info),
          configuration_(configuration) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
    CHIP_ERROR Write(const ConcreteDataAttributePath& path,
                     AttributeValueDecoder& decoder) override;

private:
    using StringGetter = CHIP_ERROR (DeviceLayer::DeviceInstanceInfoProvider::*)(char*, size_t);
    // Calls `getter` on the info provider to fill a character buffer, bounded by `maxLength`, and
    // encodes the result.
    CHIP_ERROR EncodeString(AttributeValueEncoder& encoder, StringGetter getter, size_t maxLength);

    DeviceLayer::DeviceInstanceInfoProvider& info_;
    DeviceLayer::ConfigurationManager& configuration_;
};

// General Commissioning: attributes and the three commands (the fail-safe, regulatory
// configuration, commissioning complete).
class GeneralCommissioningServer : public AttributeAccessInterface, public CommandHandlerInterface {
public:
    using CompletionHook = void (*)(FabricIndex fabricIndex);

    // One object registers as both the attribute and the command handler for General Commissioning
    // on the root endpoint.
    GeneralCommissioningServer(FailSafeContext& failSafe, FabricTable& fabrics,
                               DeviceLayer::ConfigurationManager& configuration,
                               AdministratorCommissioningWindow* window, CompletionHook onComplete)
        : AttributeAccessInterface(kRootEndpointId, Clusters::GeneralCommissioning::Id),
          CommandHandlerInterface(kRootEndpointId, Clusters::GeneralCommissioning::Id),
          fail_safe_(failSafe),
          fabrics_(fabrics),
          configuration_(configuration),
          window_(window),
          on_complete_(onComplete) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
    // Dispatches on the request's command id to the three private handlers below.
    void InvokeCommand(HandlerContext& ctx) override;

private:
    // Handles the fail-safe through the shared FailSafeContext.
    void ArmFailSafe(
        HandlerContext& ctx,
        const Clusters::GeneralCommissioning::Commands::ArmFailSafe::DecodableType& req);
    // Handles SetRegulatoryConfig using the stored configuration manager.
    void SetRegulatoryConfig(
        HandlerContext& ctx,
        const Clusters::GeneralCommissioning::Commands::SetRegulatoryConfig::DecodableType& req);
    // Takes no fields; the fabric index passed to the completion hook is of type FabricIndex.
    void CommissioningComplete(HandlerContext& ctx);

    // Every reference member points at objects owned elsewhere, which must outlive this server.
    FailSafeContext& fail_safe_;
    FabricTable& fabrics_;
    DeviceLayer::ConfigurationManager& configuration_;
    // A pointer where the other members are references.
    AdministratorCommissioningWindow* window_;
    // Plain function pointer called with a FabricIndex.
    CompletionHook on_complete_;
};

class GeneralDiagnosticsAttrAccess : public AttributeAccessInterface {
public:
    // boot_time_ is taken at construction, so SystemTimeMs counts from when this object was built.
    GeneralDiagnosticsAttrAccess(DeviceLayer::DiagnosticDataProvider& diagnostics,
                                 System::Layer& layer)
        : AttributeAccessInterface(kRootEndpointId, Clusters::GeneralDiagnostics::Id),
          diagnostics_(diagnostics),
          layer_(layer),
          boot_time_(layer.GetMonotonicTimestamp()) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
    // Milliseconds since the data model started (TimeSnapshot, UpTime).
    uint64_t SystemTimeMs() const;

private:
    DeviceLayer::DiagnosticDataProvider& diagnostics_;
    System::Layer& layer_;
    // Monotonic reference point that SystemTimeMs subtracts from the layer's current timestamp.
    System::Clock::Timestamp boot_time_;
};

class AdministratorCommissioningAttrAccess : public AttributeAccessInterface {
public:
    // Explicit, so a window cannot convert to this class by accident; the window must outlive it.
    explicit AdministratorCommissioningAttrAccess(AdministratorCommissioningWindow& window)
        : AttributeAccessInterface(kRootEndpointId, Clusters::AdministratorCommissioning::Id),
          window_(window) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;

private:
    AdministratorCommissioningWindow& window_;
};

// Reads and writes Group Key Management on the root endpoint with no injected dependencies.
class GroupKeyManagementAttrAccess : public AttributeAccessInterface {
public:
    GroupKeyManagementAttrAccess()
        : AttributeAccessInterface(kRootEndpointId, Clusters::GroupKeyManagement::Id) {}
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override;
    CHIP_ERROR Write(const ConcreteDataAttributePath& path,
                     AttributeValueDecoder& decoder) override;
};

// The pieces the command callbacks of Administrator Commissioning and General Diagnostics use
// (set by InitDataModel; the callbacks answer Failure while unset).
void SetAdministratorCommissioningContext(AdministratorCommissioningWindow* window,
                                          FailSafeContext* failSafe, const FabricTable* fabrics);
// Stores the diagnostics object that GetGeneralDiagnosticsContext later hands to the command
// callbacks.
void SetGeneralDiagnosticsContext(const GeneralDiagnosticsAttrAccess* diagnostics);
const GeneralDiagnosticsAttrAccess* GetGeneralDiagnosticsContext();

}  // namespace chip::app
