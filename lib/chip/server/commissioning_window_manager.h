// Opening and closing the device's commissioning window: the PASE responder with the setup
// passcode (basic window) or a verifier a commissioned administrator supplied (enhanced window),
// the commissionable DNS-SD advertisement, and the window's time limit. A window closes when it
// times out, when commissioning completes, or on request.
#pragma once

#include <cstdint>
#include <optional>

#include "chip/app/data_model/nullable.h"
#include "chip/core/chip_error.h"
#include "chip/core/types.h"
#include "chip/crypto/spake2p.h"
#include "chip/device_layer/chip_device_event.h"
#include "chip/secure_channel/pase_server.h"
#include "chip/system/clock.h"
#include "chip/system/system_layer.h"

namespace chip {

class Server;

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported = 0,  // every transport the device has (here: DNS-SD)
    kDnssdOnly = 1,
};

namespace app::Clusters::AdministratorCommissioning {
enum class CommissioningWindowStatusEnum : uint8_t {
    kWindowNotOpen = 0,
    kEnhancedWindowOpen = 1,
    kBasicWindowOpen = 2,
};
}  // namespace app::Clusters::AdministratorCommissioning

class CommissioningWindowManager : private SecureChannel::PaseServerObserver {
public:
    using Seconds32 = System::Clock::Seconds32;
    using WindowStatus = app::Clusters::AdministratorCommissioning::CommissioningWindowStatusEnum;

    static constexpr Seconds32 MaxCommissioningTimeout() { return Seconds32(15 * 60); }
    static constexpr Seconds32 MinCommissioningTimeout() { return Seconds32(3 * 60); }

    CommissioningWindowManager() = default;
    CommissioningWindowManager(const CommissioningWindowManager&) = delete;
    CommissioningWindowManager& operator=(const CommissioningWindowManager&) = delete;

    CHIP_ERROR Init(Server* server);
    void Shutdown();

    // Opens the window with the device's own setup data (commissionable data provider).
    // Timeouts above MaxCommissioningTimeout are CHIP_ERROR_INVALID_ARGUMENT; while a window is
    // open, CHIP_ERROR_INCORRECT_STATE.
    CHIP_ERROR OpenBasicCommissioningWindow(
        Seconds32 commissioningTimeout = MaxCommissioningTimeout(),
        CommissioningWindowAdvertisement advertisementMode =
            CommissioningWindowAdvertisement::kAllSupported);
    // As above on behalf of an administrator (Administrator Commissioning cluster), which is
    // remembered as the opener.
    CHIP_ERROR OpenBasicCommissioningWindowForAdministratorCommissioningCluster(
        Seconds32 commissioningTimeout, FabricIndex fabricIndex, VendorId vendorId);
    // Opens the window with an administrator's verifier (OpenCommissioningWindow command).
    // Timeouts must lie within [MinCommissioningTimeout, MaxCommissioningTimeout].
    CHIP_ERROR OpenEnhancedCommissioningWindow(Seconds32 commissioningTimeout,
                                               uint16_t discriminator,
                                               const Crypto::Spake2pVerifier& verifier,
                                               uint32_t iterations, ByteSpan salt,
                                               FabricIndex fabricIndex, VendorId vendorId);
    void CloseCommissioningWindow();

    bool IsCommissioningWindowOpen() const { return mStatus != WindowStatus::kWindowNotOpen; }
    WindowStatus CommissioningWindowStatusForCluster() const { return mStatus; }
    const app::DataModel::Nullable<FabricIndex>& GetOpenerFabricIndex() const {
        return mOpenerFabricIndex;
    }
    const app::DataModel::Nullable<VendorId>& GetOpenerVendorId() const { return mOpenerVendorId; }
    // The window's discriminator (setup data, or the enhanced window's).
    uint16_t GetDiscriminator() const { return mDiscriminator; }
    // The fabric that opened the window went away: forget it as the opener.
    void OnFabricRemoved(FabricIndex removedIndex);

    // Commissioning complete closes the window; device-layer events arrive here from the server.
    void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event);

    // PASE sessions established since start-up (tests, diagnostics).
    uint32_t PaseSessionsEstablished() const { return mPaseSessionsEstablished; }

private:
    CHIP_ERROR OpenWindow(Seconds32 timeout, const SecureChannel::CommissioningWindow::Parameters&,
                          WindowStatus status);
    void OnWindowTimeout();
    static void HandleWindowTimeout(System::Layer* layer, void* context);
    void ResetState();

    // PaseServerObserver
    void OnSessionEstablished(const Transport::PeerAddress& peer, uint16_t localSessionId,
                              uint16_t peerSessionId) override;
    void OnPaseFailed(const Transport::PeerAddress& peer, bool spentAttempt) override;
    void OnWindowClosed() override;

    Server* mServer = nullptr;
    std::optional<SecureChannel::PaseServer> mPaseServer;
    WindowStatus mStatus = WindowStatus::kWindowNotOpen;
    app::DataModel::Nullable<FabricIndex> mOpenerFabricIndex;
    app::DataModel::Nullable<VendorId> mOpenerVendorId;
    uint16_t mDiscriminator = 0;
    uint32_t mPaseSessionsEstablished = 0;
};

}  // namespace chip
