/*
 * Assembles and runs the device server. A function-local ServerState holds the stack's long-lived
 * objects, and the Server accessors hand them out. Init wires them in dependency order (fabric
 * table, UDP endpoint, sessions, exchanges, fail-safe, commissioning window, CASE server, data
 * model, DNS-SD), and Shutdown tears them down roughly in reverse. Small adapter classes turn CASE
 * establishment, fail-safe expiry and commissioning completion into device-layer events, and give
 * the data model a narrow handle on the commissioning window. RestartDnssd rebuilds every
 * advertisement from scratch and is triggered by window changes, fabric changes and platform
 * events.
 */
#include "chip/server/server.h"

#include "chip/server/local_session_parameters.h"

#include <array>

#include "chip/app/access/access_control.h"
#include "chip/app/data_model_init.h"
#include "chip/app/fail_safe_context.h"
#include "chip/credentials/fabric_table.h"
#include "chip/crypto/random.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_config.h"
#include "chip/device_layer/device_instance_info_provider.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/key_value_store_manager.h"
#include "chip/device_layer/kvs_persistent_storage_delegate.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/dnssd/advertiser.h"
#include "chip/dnssd/operational_advertising.h"
#include "chip/messaging/exchange_manager.h"
#include "chip/secure_channel/case_server.h"
#include "chip/support/logging.h"
#include "chip/support/no_destructor.h"
#include "chip/transport/session.h"
#include "chip/transport/session_manager.h"

namespace chip {
namespace {

// Random source for the session manager; every byte comes from the crypto DRBG.
class DrbgRandomSource : public RandomSource {
public:
    CHIP_ERROR Fill(MutableByteSpan out) override { return Crypto::DRBG_get_bytes(out); }
};

// Two further DRBG adapters in the forms the DNS-SD advertiser (span) and the data model (pointer
// and length) take.
CHIP_ERROR RandomBytes(std::span<uint8_t> out) {
    return Crypto::DRBG_get_bytes(out);
}

CHIP_ERROR RandomBuffer(uint8_t* buffer, size_t length) {
    return Crypto::DRBG_get_bytes(std::span<uint8_t>(buffer, length));
}

// What the Administrator Commissioning cluster may do with the commissioning window.
class WindowControl : public app::AdministratorCommissioningWindow {
public:
    // The cluster passes the verifier serialized; parsing it here makes a malformed verifier fail
    // before any window state changes, and the window manager does the remaining range checks.
    CHIP_ERROR OpenEnhancedCommissioningWindow(System::Clock::Seconds32 timeout,
                                               uint16_t discriminator, ByteSpan verifier,
                                               uint32_t iterations, ByteSpan salt,
                                               FabricIndex fabricIndex,
                                               VendorId vendorId) override {
        Crypto::Spake2pVerifier parsed;
        ReturnErrorOnFailure(parsed.Deserialize(verifier));
        return Window().OpenEnhancedCommissioningWindow(timeout, discriminator, parsed, iterations,
                                                        salt, fabricIndex, vendorId);
    }
    void CloseCommissioningWindow() override { Window().CloseCommissioningWindow(); }
    // The attribute value is the enum's number: 0 not open, 1 enhanced, 2 basic.
    uint8_t WindowStatus() const override {
        return static_cast<uint8_t>(Window().CommissioningWindowStatusForCluster());
    }
    app::DataModel::Nullable<FabricIndex> OpenerFabricIndex() const override {
        return Window().GetOpenerFabricIndex();
    }
    app::DataModel::Nullable<VendorId> OpenerVendorId() const override {
        return Window().GetOpenerVendorId();
    }

private:
    // Reaches the window through the Server singleton, so this object keeps no pointer of its own.
    static CommissioningWindowManager& Window() {
        return Server::GetInstance().GetCommissioningWindowManager();
    }
};

// Established CASE sessions reach the application as kSecureSessionEstablished events.
class CaseObserver : public CASEServer::Observer {
public:
    void OnCaseSessionEstablished(const SecureChannel::CaseSessionInfo& info) override {
        DeviceLayer::ChipDeviceEvent event;
        event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
        event.SecureSessionEstablished.PeerNodeId = info.peerNodeId;
        event.SecureSessionEstablished.FabricIndex = info.fabricIndex;
        // Type 2 marks CASE, matching the 1 the window manager posts for PASE.
        event.SecureSessionEstablished.SecureSessionType = 2;  // CASE
        event.SecureSessionEstablished.LocalSessionId = info.localSessionId;
        (void)DeviceLayer::PlatformMgr().PostEvent(&event);
    }
};

// Fail-safe expiry (commissioning abandoned, state rolled back) as an event.
class FailSafeObserver : public app::FailSafeContext::Delegate {
public:
    // The flags tell whether AddNOC or UpdateNOC had been invoked before expiry; Server reacts to
    // this event by rebuilding its advertisements.
    void OnFailSafeTimerExpired(FabricIndex fabricIndex, bool addNocCommandInvoked,
                                bool updateNocCommandInvoked) override {
        DeviceLayer::ChipDeviceEvent event;
        event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
        event.FailSafeTimerExpired.fabricIndex = fabricIndex;
        event.FailSafeTimerExpired.addNocCommandHasBeenInvoked = addNocCommandInvoked;
        event.FailSafeTimerExpired.updateNocCommandHasBeenInvoked = updateNocCommandInvoked;
        (void)DeviceLayer::PlatformMgr().PostEvent(&event);
    }
};

// The stack's long-lived objects. They are not members of Server so that server.h stays free
// of their headers.
struct ServerState {
    FabricTable fabrics;
    Transport::SessionManager sessions;
    Messaging::ExchangeManager exchanges;
    app::FailSafeContext failSafe;
    CASEServer caseServer;
    CaseObserver caseObserver;
    FailSafeObserver failSafeObserver;
    WindowControl windowControl;
    Dnssd::Advertiser advertiser;
    DrbgRandomSource random;
    Inet::UDPEndPoint* endpoint = nullptr;
    std::array<uint8_t, 8> hostMac{};
    size_t hostMacLength = 0;
};

// Built on first call, and every accessor below goes through it, so all members are initialised
// before Init touches them.
ServerState& State() {
    static NoDestructor<ServerState> state;
    return *state;
}

// The data model reports the ends of commissioning; the application hears them as events.
void PostCommissioningComplete(FabricIndex fabricIndex) {
    DeviceLayer::ChipDeviceEvent event;
    event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
    // The fabric may no longer be found; then the node id is reported as kUndefinedNodeId while
    // the index is still passed on.
    const FabricInfo* fabric = State().fabrics.FindFabricWithIndex(fabricIndex);
    event.CommissioningComplete.nodeId = fabric != nullptr ? fabric->GetNodeId() : kUndefinedNodeId;
    event.CommissioningComplete.fabricIndex = fabricIndex;
    (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}

// Fabric changes re-advertise and keep the window manager's opener up to date.
class ServerFabricDelegate : public FabricTable::Delegate {
public:
    // The opener is forgotten first, then the advertisement set is rebuilt without the removed
    // fabric's operational service.
    void OnFabricRemoved(const FabricTable&, FabricIndex index) override {
        Server::GetInstance().GetCommissioningWindowManager().OnFabricRemoved(index);
        Server::GetInstance().RestartDnssd();
    }
    void OnFabricCommitted(const FabricTable&, FabricIndex) override {
        // A committed fabric gets its operational advertisement through the rebuild.
        Server::GetInstance().RestartDnssd();
    }
};
// One static delegate; Init registers it and Shutdown removes it.
ServerFabricDelegate gFabricDelegate;

}  // namespace

// Fills only what the caller left unset: a key-value-store backed storage delegate, held in a
// static so it outlives this call, and the generated endpoint tables. Server::Init rejects
// parameters that lack either.
CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    static KvsPersistentStorageDelegate sKvsStorage;
    if (persistentStorageDelegate == nullptr) {
        ReturnErrorOnFailure(sKvsStorage.Init(&DeviceLayer::PersistedStorage::KeyValueStoreMgr()));
        persistentStorageDelegate = &sKvsStorage;
    }
    if (dataModelEndpoints.empty()) {
        dataModelEndpoints = GeneratedEndpointTables();
    }
    return CHIP_NO_ERROR;
}

// Every static entry point (timer and event callbacks, FactoryReset, WindowControl) reaches the
// server through this one instance.
Server& Server::GetInstance() {
    static NoDestructor<Server> server;
    return *server;
}

FabricTable& Server::GetFabricTable() {
    return State().fabrics;
}
Messaging::ExchangeManager& Server::GetExchangeManager() {
    return State().exchanges;
}
Transport::SessionManager& Server::GetSecureSessionManager() {
    return State().sessions;
}
app::FailSafeContext& Server::GetFailSafeContext() {
    return State().failSafe;
}
Access::AccessControl& Server::GetAccessControl() {
    // Access control is not part of ServerState; it comes from the access module's own accessor.
    return Access::GetAccessControl();
}
Dnssd::Advertiser& Server::GetAdvertiser() {
    return State().advertiser;
}

CHIP_ERROR Server::Init(const ServerInitParams& initParams) {
    // Init succeeds once until Shutdown clears mInitialized; storage and endpoints are required
    // and can be supplied by InitializeStaticResourcesBeforeServerInit.
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(
        initParams.persistentStorageDelegate != nullptr && !initParams.dataModelEndpoints.empty(),
        CHIP_ERROR_INVALID_ARGUMENT);
    ServerState& state = State();
    mStorage = initParams.persistentStorageDelegate;
    mAppDelegate = initParams.appDelegate;
    mOperationalPort = initParams.operationalServicePort;
    mUdcPort = initParams.userDirectedCommissioningPort;
    mInterface = initParams.interfaceId;

    FabricTable::InitParams fabricParams;
    fabricParams.storage = mStorage;
    ReturnErrorOnFailure(state.fabrics.Init(fabricParams));
    // A fabric callback arriving before mInitialized is set is harmless: RestartDnssd returns at
    // once.
    ReturnErrorOnFailure(state.fabrics.AddFabricDelegate(&gFabricDelegate));

    // One UDP endpoint bound to the operational port carries the session manager's traffic.
    state.endpoint = DeviceLayer::UDPEndPointManager().NewUDPEndPoint();
    VerifyOrReturnError(state.endpoint != nullptr, CHIP_ERROR_ENDPOINT_POOL_FULL);
    ReturnErrorOnFailure(state.endpoint->Bind(mOperationalPort));
    ReturnErrorOnFailure(
        state.sessions.Init(DeviceLayer::SystemLayer(), state.endpoint, state.random));
    ReturnErrorOnFailure(state.exchanges.Init(state.sessions));
    state.failSafe.Init(DeviceLayer::SystemLayer());
    ReturnErrorOnFailure(state.failSafe.AddDelegate(&state.failSafeObserver));
    // Must follow the exchange manager's Init, since the window manager builds its PaseServer on
    // it.
    ReturnErrorOnFailure(mCommissioningWindow.Init(this));
    // CASE announces the same local MRP parameters as PASE and DNS-SD.
    ReturnErrorOnFailure(state.caseServer.Init(state.exchanges, state.fabrics,
                                               LocalSessionParameters(), &state.caseObserver));

    app::DataModelInitParams dataModel;
    dataModel.storage = mStorage;
    dataModel.fabricTable = &state.fabrics;
    dataModel.failSafe = &state.failSafe;
    dataModel.exchangeManager = &state.exchanges;
    dataModel.systemLayer = &DeviceLayer::SystemLayer();
    dataModel.window = &state.windowControl;
    dataModel.endpoints = initParams.dataModelEndpoints;
    // The data model gets randomness through the pointer-and-length adapter and reports completion
    // through PostCommissioningComplete, which comes back to OnPlatformEvent as an event.
    dataModel.random = RandomBuffer;
    dataModel.onCommissioningComplete = PostCommissioningComplete;
    ReturnErrorOnFailure(app::InitDataModel(dataModel));

    // The DNS-SD MAC field uses the primary Wi-Fi MAC when one can be read, otherwise 8 random
    // bytes; hostMacLength records which applies.
    if (DeviceLayer::ConfigurationMgr().GetPrimaryWiFiMACAddress(state.hostMac.data()) ==
        CHIP_NO_ERROR) {
        state.hostMacLength = DeviceLayer::ConfigurationManager::kPrimaryMACAddressLength;
    } else {
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(state.hostMac));
        state.hostMacLength = state.hostMac.size();
    }
    Dnssd::Advertiser::InitParams dnssdParams;
    dnssdParams.systemLayer = &DeviceLayer::SystemLayer();
    dnssdParams.endPointManager = &DeviceLayer::UDPEndPointManager();
    dnssdParams.interface = mInterface;
    dnssdParams.randomBytes = RandomBytes;
    // A DNS-SD failure is only logged: the server still runs, and RestartDnssd does nothing while
    // the advertiser is uninitialised.
    CHIP_ERROR err = state.advertiser.Init(dnssdParams);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Discovery, "DNS-SD unavailable: %s", err.Format());
    }

    // Routes commissioning completion, fail-safe expiry and DNS-SD restart requests to
    // OnPlatformEvent.
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEventWrapper, 0));
    // Set before the autostart window opens, because OpenWindow calls RestartDnssd, which returns
    // early while mInitialized is false.
    mInitialized = true;

#if CHIP_DEVICE_CONFIG_ENABLE_PAIRING_AUTOSTART
    // Only a device with no fabrics opens the basic window by itself, for the maximum timeout; a
    // failure is logged and Init still succeeds.
    if (state.fabrics.FabricCount() == 0) {
        err = mCommissioningWindow.OpenBasicCommissioningWindow();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "Failed to open the commissioning window: %s", err.Format());
        }
    }
#endif
    // Advertises the operational services of existing fabrics even when no window was opened.
    RestartDnssd();

    DeviceLayer::ChipDeviceEvent ready;
    ready.Type = DeviceLayer::DeviceEventType::kServerReady;
    (void)DeviceLayer::PlatformMgr().PostEvent(&ready);
    ChipLogProgress(AppServer, "Server listening on UDP port %u with %u fabric(s)",
                    mOperationalPort, state.fabrics.FabricCount());
    return CHIP_NO_ERROR;
}

// Does nothing unless initialised. The platform handler goes first so no event arrives
// mid-teardown, and the window and its PaseServer go before the exchange manager they were built
// on. The endpoint is released only after the session manager stops.
void Server::Shutdown() {
    VerifyOrReturn(mInitialized);
    ServerState& state = State();
    DeviceLayer::PlatformMgr().RemoveEventHandler(OnPlatformEventWrapper, 0);
    mCommissioningWindow.Shutdown();
    app::ShutdownDataModel();
    state.caseServer.Shutdown();
    state.advertiser.Shutdown();
    state.exchanges.Shutdown();
    state.sessions.Shutdown();
    if (state.endpoint != nullptr) {
        state.endpoint->Close();
        DeviceLayer::UDPEndPointManager().ReleaseUDPEndPoint(state.endpoint);
        state.endpoint = nullptr;
    }
    state.fabrics.RemoveFabricDelegate(&gFabricDelegate);
    state.fabrics.Shutdown();
    mInitialized = false;
}

// Withdraws everything, then advertises the commissionable service (while a window is open) and
// one operational service per fabric, including the one AddNOC just added: the commissioner
// finds the device by it for the CASE session that carries CommissioningComplete.
void Server::RestartDnssd() {
    ServerState& state = State();
    // Returns at once before Init completes or when the advertiser failed to start.
    VerifyOrReturn(mInitialized && state.advertiser.IsInitialized());
    // The addresses may have come or changed since the last time (the network joined later).
    std::array<Inet::IPAddress, Dnssd::Advertiser::kMaxAddresses> addresses;
    // Only as many addresses as the array holds are taken; count bounds the span passed on.
    const size_t count =
        DeviceLayer::UDPEndPointManager().GetInterfaceAddresses(mInterface, addresses);
    (void)state.advertiser.SetInterfaceAddresses(std::span(addresses.data(), count));
    (void)state.advertiser.RemoveServices();
    // The set is rebuilt from empty each time, so a closed window or removed fabric simply is not
    // re-added.
    if (mCommissioningWindow.IsCommissioningWindowOpen()) {
        AdvertiseCommissionable();
    }
    for (const FabricInfo& fabric : state.fabrics) {
        AdvertiseOperational(fabric);
    }
    if (const FabricInfo* pending = state.fabrics.GetPendingNewFabric()) {
        AdvertiseOperational(*pending);
    }
}

void Server::AdvertiseCommissionable() {
    ServerState& state = State();
    const auto& mrp = GetLocalMRPConfig();
    Dnssd::CommissionAdvertisingParameters params;
    // The mode follows the window: a basic window advertises kEnabledBasic and an enhanced one
    // kEnabledEnhanced. The port, MAC and MRP values are the same ones used for operational
    // services.
    params.SetPort(mOperationalPort)
        .SetMac(ByteSpan(state.hostMac.data(), state.hostMacLength))
        .SetLongDiscriminator(mCommissioningWindow.GetDiscriminator())
        .SetCommissioningMode(mCommissioningWindow.CommissioningWindowStatusForCluster() ==
                                      CommissioningWindowManager::WindowStatus::kBasicWindowOpen
                                  ? Dnssd::CommissioningMode::kEnabledBasic
                                  : Dnssd::CommissioningMode::kEnabledEnhanced)
        .SetLocalMRPConfig(Dnssd::MrpIntervals{mrp.idleRetransTimeout, mrp.activeRetransTimeout,
                                               mrp.activeThresholdTime})
        .SetTcpSupportModes(0);
    // Vendor and product ids are advertised only when the provider exists and both ids can be
    // read.
    if (DeviceLayer::DeviceInstanceInfoProvider* info =
            DeviceLayer::GetDeviceInstanceInfoProvider()) {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        if (info->GetVendorId(vendorId) == CHIP_NO_ERROR &&
            info->GetProductId(productId) == CHIP_NO_ERROR) {
            params.SetVendorId(vendorId).SetProductId(productId);
        }
    }
    uint16_t hint = 0;
    // The pairing hint is likewise optional.
    if (DeviceLayer::ConfigurationMgr().GetInitialPairingHint(hint) == CHIP_NO_ERROR) {
        params.SetPairingHint(hint);
    }
    // A failure is only logged, so the operational services still follow.
    const CHIP_ERROR err = state.advertiser.Advertise(params);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Discovery, "Failed to advertise commissionable node: %s", err.Format());
    }
}

void Server::AdvertiseOperational(const FabricInfo& fabric) {
    ServerState& state = State();
    const auto& mrp = GetLocalMRPConfig();
    Dnssd::OperationalAdvertisingParameters params;
    // Each fabric's service is keyed by its compressed fabric id and this device's node id on that
    // fabric.
    params.SetPeerId(fabric.GetCompressedFabricId(), fabric.GetNodeId())
        .SetPort(mOperationalPort)
        .SetMac(ByteSpan(state.hostMac.data(), state.hostMacLength))
        .SetLocalMRPConfig(Dnssd::MrpIntervals{mrp.idleRetransTimeout, mrp.activeRetransTimeout,
                                               mrp.activeThresholdTime})
        .SetTcpSupportModes(0);
    const CHIP_ERROR err = state.advertiser.Advertise(params);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Discovery, "Failed to advertise fabric %u: %s", fabric.GetFabricIndex(),
                     err.Format());
    }
}

void Server::ScheduleFactoryReset() {
    (void)DeviceLayer::PlatformMgr().ScheduleWork(FactoryReset);
}

void Server::FactoryReset(intptr_t) {
    Server& server = GetInstance();
    // Fabrics are deleted only when the table was initialised; the platform factory reset runs
    // either way.
    if (server.mInitialized) {
        server.GetFabricTable().DeleteAllFabrics();
    }
    DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
}

// Registered with context 0, which is ignored; dispatches to the singleton.
void Server::OnPlatformEventWrapper(const DeviceLayer::ChipDeviceEvent* event, intptr_t) {
    GetInstance().OnPlatformEvent(event);
}

void Server::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event) {
    switch (event->Type) {
        case DeviceLayer::DeviceEventType::kDnssdRestartNeeded:
        // Fail-safe expiry rolls back commissioning state, so the advertisement set is rebuilt.
        case DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
            RestartDnssd();
            break;
        case DeviceLayer::DeviceEventType::kCommissioningComplete:
            // The window closes first so the rebuild below leaves out the commissionable service.
            mCommissioningWindow.OnPlatformEvent(event);
            RestartDnssd();
            break;
        default:
            break;
    }
}

}  // namespace chip
