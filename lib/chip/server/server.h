// The device's Matter server: it wires the stack together on the device layer (UDP on the
// operational port, sessions and exchanges, PASE through the commissioning window, CASE, the
// interaction model with access control, DNS-SD) and owns the fabric table.
//
//     static chip::CommonCaseDeviceServerInitParams params;   // ports 5540 / 5550
//     ReturnErrorOnFailure(params.InitializeStaticResourcesBeforeServerInit());
//     ReturnErrorOnFailure(chip::Server::GetInstance().Init(params));
//
// Init and every other call run on the stack's thread or under the stack lock. With an empty
// fabric table (and pairing auto-start) Init opens the basic commissioning window for 900 s.
#pragma once

#include <cstdint>
#include <span>

#include "chip/app/util/af_types.h"
#include "chip/core/chip_error.h"
#include "chip/core/persistent_storage_delegate.h"
#include "chip/inet/ip_address.h"
#include "chip/server/commissioning_window_manager.h"
#include "chip/support/no_destructor.h"

namespace chip {

class FabricTable;
class FabricInfo;

namespace Access {
class AccessControl;
}
namespace app {
class FailSafeContext;
}
namespace Messaging {
class ExchangeManager;
}
namespace Transport {
class SessionManager;
}
namespace Dnssd {
class Advertiser;
}

constexpr uint16_t CHIP_PORT = 5540;
constexpr uint16_t CHIP_UDC_PORT = 5550;

// Application hooks the server calls at the moments they name.
class AppDelegate {
public:
    virtual ~AppDelegate() = default;
    virtual void OnCommissioningSessionStarted() {}
    virtual void OnCommissioningSessionStopped() {}
    virtual void OnCommissioningWindowOpened() {}
    virtual void OnCommissioningWindowClosed() {}
};

struct ServerInitParams {
    ServerInitParams() = default;
    virtual ~ServerInitParams() = default;
    ServerInitParams(const ServerInitParams&) = delete;
    ServerInitParams& operator=(const ServerInitParams&) = delete;

    uint16_t operationalServicePort = CHIP_PORT;
    uint16_t userDirectedCommissioningPort = CHIP_UDC_PORT;
    // Interface for DNS-SD; Null: the first interface the endpoint manager reports.
    Inet::InterfaceId interfaceId = Inet::InterfaceId::Null();
    AppDelegate* appDelegate = nullptr;
    // Required: fabrics, keys, certificates, ACLs and attributes persist through it.
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
    // The device's endpoints (generated-shape tables); required.
    std::span<const EmberAfEndpointDefinition> dataModelEndpoints;
};

// The device's generated endpoint tables; defined by the device's data model (generated code in
// the firmware, the plug-in unit's tables in host programs).
std::span<const EmberAfEndpointDefinition> GeneratedEndpointTables();

// The usual device wiring: persistent storage over the key-value store manager, the device's
// generated endpoint tables; everything else the server's own.
struct CommonCaseDeviceServerInitParams : public ServerInitParams {
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

class Server {
public:
    static Server& GetInstance();

    CHIP_ERROR Init(const ServerInitParams& initParams);
    void Shutdown();

    FabricTable& GetFabricTable();
    CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindow; }
    Messaging::ExchangeManager& GetExchangeManager();
    Transport::SessionManager& GetSecureSessionManager();
    PersistentStorageDelegate& GetPersistentStorage() { return *mStorage; }
    app::FailSafeContext& GetFailSafeContext();
    Access::AccessControl& GetAccessControl();
    Dnssd::Advertiser& GetAdvertiser();
    uint16_t GetSecuredPort() const { return mOperationalPort; }
    uint16_t GetUserDirectedCommissioningPort() const { return mUdcPort; }
    AppDelegate* GetAppDelegate() const { return mAppDelegate; }
    bool IsInitialized() const { return mInitialized; }

    // Deletes every fabric (each removal reaches the fabric table's delegates) and asks the
    // configuration manager to clear the stored state; runs on the stack's thread. Callable
    // from any thread.
    static void ScheduleFactoryReset();

    // Re-advertises the commissionable and operational DNS-SD services.
    void RestartDnssd();

private:
    friend class NoDestructor<Server>;
    Server() = default;

    static void OnPlatformEventWrapper(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
    void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event);
    static void FactoryReset(intptr_t arg);
    void AdvertiseCommissionable();
    void AdvertiseOperational(const FabricInfo& fabric);

    PersistentStorageDelegate* mStorage = nullptr;
    AppDelegate* mAppDelegate = nullptr;
    CommissioningWindowManager mCommissioningWindow;
    uint16_t mOperationalPort = CHIP_PORT;
    uint16_t mUdcPort = CHIP_UDC_PORT;
    Inet::InterfaceId mInterface = Inet::InterfaceId::Null();
    bool mInitialized = false;
};

}  // namespace chip
