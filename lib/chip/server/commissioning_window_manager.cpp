/*
 * Runs the commissioning window on top of a PaseServer it owns and observes. Both open paths
 * gather window parameters, and OpenWindow opens the PASE responder and arms a one-shot system
 * timer. Only after both succeed does it record the status, discriminator and, in the callers, the
 * opener. CloseCommissioningWindow undoes these and is where timeout, commissioning completion,
 * PASE giving up, an explicit request and Shutdown all end up. Every open or close re-advertises
 * DNS-SD through the Server, notifies the app delegate and posts a device event; Init must run
 * first, since OpenWindow rejects a missing PaseServer.
 */
#include "chip/server/commissioning_window_manager.h"

#include <algorithm>
#include <cstring>

#include "chip/device_layer/commissionable_data_provider.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/server/server.h"
#include "chip/server/local_session_parameters.h"
#include "chip/support/logging.h"
#include "chip/transport/session.h"

namespace chip {

using System::Clock::Timeout;
using WindowParameters = SecureChannel::CommissioningWindow::Parameters;

namespace {

// The event carries no payload beyond its type, and a failed post is ignored.
void PostWindowEvent(uint16_t type) {
    DeviceLayer::ChipDeviceEvent event;
    event.Type = type;
    (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}

}  // namespace

// The PaseServer is built here rather than in the constructor because it needs the server's
// exchange manager; this manager becomes its observer for session and failure callbacks.
CHIP_ERROR CommissioningWindowManager::Init(Server* server) {
    VerifyOrReturnError(server != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mServer = server;
    mPaseServer.emplace(server->GetExchangeManager(),
                        static_cast<SecureChannel::PaseServerObserver*>(this));
    ResetState();
    return CHIP_NO_ERROR;
}

// Closing first cancels the timer and closes the responder while the PaseServer still exists.
void CommissioningWindowManager::Shutdown() {
    CloseCommissioningWindow();
    mPaseServer.reset();
    mServer = nullptr;
}

// Clears what an open window records; mDiscriminator is left as it was.
void CommissioningWindowManager::ResetState() {
    mStatus = WindowStatus::kWindowNotOpen;
    mOpenerFabricIndex.SetNull();
    mOpenerVendorId.SetNull();
}

// Only an upper bound is checked on the timeout here, and the advertisement mode does not change
// what is opened.
CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(
    Seconds32 commissioningTimeout, CommissioningWindowAdvertisement) {
    VerifyOrReturnError(commissioningTimeout <= MaxCommissioningTimeout(),
                        CHIP_ERROR_INVALID_ARGUMENT);
    DeviceLayer::CommissionableDataProvider* provider =
        DeviceLayer::GetCommissionableDataProvider();
    VerifyOrReturnError(provider != nullptr, CHIP_ERROR_INCORRECT_STATE);

    WindowParameters parameters;
    ReturnErrorOnFailure(provider->GetSetupDiscriminator(parameters.discriminator));
    ReturnErrorOnFailure(provider->GetSpake2pIterationCount(parameters.iterations));
    // The span starts as the whole parameters.salt array; the provider shrinks it to the salt's
    // real length, which is then stored.
    MutableByteSpan salt(parameters.salt);
    ReturnErrorOnFailure(provider->GetSpake2pSalt(salt));
    parameters.saltLength = salt.size();
    // The provider hands the verifier over serialized; verifierLength says how much of the buffer
    // it filled before parsing.
    uint8_t verifierBytes[Crypto::kSpake2p_VerifierSerialized_Length];
    MutableByteSpan verifierSpan(verifierBytes);
    size_t verifierLength = 0;
    ReturnErrorOnFailure(provider->GetSpake2pVerifier(verifierSpan, verifierLength));
    ReturnErrorOnFailure(parameters.verifier.Deserialize(ByteSpan(verifierBytes, verifierLength)));
    return OpenWindow(commissioningTimeout, parameters, WindowStatus::kBasicWindowOpen);
}

CHIP_ERROR
CommissioningWindowManager::OpenBasicCommissioningWindowForAdministratorCommissioningCluster(
    Seconds32 commissioningTimeout, FabricIndex fabricIndex, VendorId vendorId) {
    ReturnErrorOnFailure(OpenBasicCommissioningWindow(commissioningTimeout));
    // Recorded after OpenWindow, whose ResetState would otherwise clear it; if opening fails no
    // opener is recorded.
    mOpenerFabricIndex.SetNonNull(fabricIndex);
    mOpenerVendorId.SetNonNull(vendorId);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissioningWindowManager::OpenEnhancedCommissioningWindow(
    Seconds32 commissioningTimeout, uint16_t discriminator, const Crypto::Spake2pVerifier& verifier,
    uint32_t iterations, ByteSpan salt, FabricIndex fabricIndex, VendorId vendorId) {
    // Every input is checked before any state changes: timeout 180..900 s, then discriminator,
    // salt length and iteration count.
    VerifyOrReturnError(commissioningTimeout >= MinCommissioningTimeout() &&
                            commissioningTimeout <= MaxCommissioningTimeout(),
                        CHIP_ERROR_INVALID_ARGUMENT);
    // A 12-bit value: 4095 passes, 4096 is rejected.
    VerifyOrReturnError(discriminator <= 0xFFF, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt.size() >= SecureChannel::kPbkdfMinSaltLength &&
                            salt.size() <= SecureChannel::kPbkdfMaxSaltLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(iterations >= SecureChannel::kPbkdfMinIterations &&
                            iterations <= SecureChannel::kPbkdfMaxIterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    WindowParameters parameters;
    parameters.verifier = verifier;
    parameters.discriminator = discriminator;
    parameters.iterations = iterations;
    // The salt is copied into the parameters, so the caller's span need not outlive the call.
    std::memcpy(parameters.salt, salt.data(), salt.size());
    parameters.saltLength = salt.size();
    ReturnErrorOnFailure(
        OpenWindow(commissioningTimeout, parameters, WindowStatus::kEnhancedWindowOpen));
    // Set after OpenWindow for the same reason as in the basic administrator path: its ResetState
    // clears the opener.
    mOpenerFabricIndex.SetNonNull(fabricIndex);
    mOpenerVendorId.SetNonNull(vendorId);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissioningWindowManager::OpenWindow(Seconds32 timeout,
                                                  const WindowParameters& parameters,
                                                  WindowStatus status) {
    // Only one window at a time: a second open fails with CHIP_ERROR_INCORRECT_STATE instead of
    // replacing the first.
    VerifyOrReturnError(mPaseServer.has_value(), CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!IsCommissioningWindowOpen(), CHIP_ERROR_INCORRECT_STATE);
    // Copied so the local MRP session parameters can be added without touching the caller's
    // parameters.
    WindowParameters withSession = parameters;
    withSession.localParameters = LocalSessionParameters();
    ReturnErrorOnFailure(mPaseServer->Open(withSession));
    // The timer is armed after the responder opens; if arming fails the responder is closed again
    // and the status stays kWindowNotOpen, so no window is left open without a deadline.
    const CHIP_ERROR err = DeviceLayer::SystemLayer().StartTimer(
        std::chrono::duration_cast<Timeout>(timeout), HandleWindowTimeout, this);
    if (err != CHIP_NO_ERROR) {
        mPaseServer->Close();
        return err;
    }
    ResetState();
    // The status must be set before RestartDnssd, which advertises the commissionable service only
    // while IsCommissioningWindowOpen() is true and reads the discriminator stored next.
    mStatus = status;
    mDiscriminator = parameters.discriminator;
    ChipLogProgress(AppServer, "Commissioning window opened (%s) for %u s, discriminator %u",
                    status == WindowStatus::kBasicWindowOpen ? "basic" : "enhanced",
                    static_cast<unsigned>(timeout.count()), parameters.discriminator);
    mServer->RestartDnssd();
    if (mServer->GetAppDelegate() != nullptr) {
        mServer->GetAppDelegate()->OnCommissioningWindowOpened();
    }
    PostWindowEvent(DeviceLayer::DeviceEventType::kCommissioningWindowOpened);
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    if (!IsCommissioningWindowOpen()) {
        return;
    }
    // Uses the same callback and context that OpenWindow registered.
    DeviceLayer::SystemLayer().CancelTimer(HandleWindowTimeout, this);
    if (mPaseServer.has_value()) {
        mPaseServer->Close();
    }
    // The status returns to kWindowNotOpen before RestartDnssd, so the rebuilt advertisement set
    // leaves out the commissionable service.
    ResetState();
    ChipLogProgress(AppServer, "Commissioning window closed");
    mServer->RestartDnssd();
    if (mServer->GetAppDelegate() != nullptr) {
        mServer->GetAppDelegate()->OnCommissioningWindowClosed();
    }
    PostWindowEvent(DeviceLayer::DeviceEventType::kCommissioningWindowClosed);
}

// Only the opener identity is dropped; an open window stays open.
void CommissioningWindowManager::OnFabricRemoved(FabricIndex removedIndex) {
    if (!mOpenerFabricIndex.IsNull() && mOpenerFabricIndex.Value() == removedIndex) {
        mOpenerFabricIndex.SetNull();
        mOpenerVendorId.SetNull();
    }
}

void CommissioningWindowManager::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event) {
    // Only commissioning completion matters here; Server forwards that event and re-advertises
    // afterwards.
    if (event->Type == DeviceLayer::DeviceEventType::kCommissioningComplete) {
        ChipLogProgress(AppServer, "Commissioning completed successfully");
        CloseCommissioningWindow();
    }
}

// Static trampoline for the system timer; context is the manager that OpenWindow passed as this.
void CommissioningWindowManager::HandleWindowTimeout(System::Layer*, void* context) {
    static_cast<CommissioningWindowManager*>(context)->OnWindowTimeout();
}

void CommissioningWindowManager::OnWindowTimeout() {
    ChipLogProgress(AppServer, "Commissioning window timed out");
    CloseCommissioningWindow();
}

void CommissioningWindowManager::OnSessionEstablished(const Transport::PeerAddress&,
                                                      uint16_t localSessionId, uint16_t) {
    // Counts every PASE session established, whether or not commissioning later completes.
    ++mPaseSessionsEstablished;
    ChipLogProgress(AppServer, "PASE session established, local session %u", localSessionId);
    DeviceLayer::ChipDeviceEvent event;
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    // A PASE session belongs to no fabric or node, so both are undefined; type 1 marks PASE, while
    // Server's CASE events use 2.
    event.SecureSessionEstablished.PeerNodeId = kUndefinedNodeId;
    event.SecureSessionEstablished.FabricIndex = kUndefinedFabricIndex;
    event.SecureSessionEstablished.SecureSessionType = 1;  // PASE
    event.SecureSessionEstablished.LocalSessionId = localSessionId;
    (void)DeviceLayer::PlatformMgr().PostEvent(&event);
    if (mServer->GetAppDelegate() != nullptr) {
        mServer->GetAppDelegate()->OnCommissioningSessionStarted();
    }
}

// Only logged; nothing here closes the window, which stays open until the PaseServer reports
// OnWindowClosed or another close path runs.
void CommissioningWindowManager::OnPaseFailed(const Transport::PeerAddress&, bool spentAttempt) {
    ChipLogProgress(AppServer, "PASE failed%s", spentAttempt ? " (passcode attempt spent)" : "");
}

// Too many failed attempts closed the PASE window for good.
void CommissioningWindowManager::OnWindowClosed() {
    // Brings the manager in line with the PASE side: cancels the timer, withdraws the
    // commissionable advertisement and reports the closure.
    ChipLogError(AppServer, "Commissioning window closed after too many failed attempts");
    CloseCommissioningWindow();
}

}  // namespace chip
