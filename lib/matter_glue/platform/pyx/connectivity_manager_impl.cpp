/*
 * Bridges the Wi-Fi service's published states into the stack's connectivity events. _Init binds
 * the calling thread to the "network" record and subscribes WifiEvent with this object as context.
 * Each publication then updates mIsConnected under the stack lock and posts four events in order.
 */
#include "connectivity_manager_impl.h"

#include <cstdint>

#include "chip/device_layer/connectivity_manager_dispatch.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/support/logging.h"
#include "kiro/core/record.h"
#include "network/network.h"
#include "wifi/wifi_backend.h"

namespace chip::DeviceLayer {

ConnectivityManagerImpl ConnectivityManagerImpl::sInstance;

CHIP_ERROR ConnectivityManagerImpl::_Init() {
    network_init_current_thread(static_cast<Network*>(kiro_record_open("network")));
    mIsConnected = false;
    mWifiPubSub = static_cast<KiroPubSub*>(kiro_record_open("wifi"));
    // The object passes itself as context and WifiEvent casts it back, so it must outlive the
    // subscription.
    mPubSubSub = kiro_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
    // The message is read as one byte holding a Wi-Fi backend state.
    const uint8_t state = *static_cast<const uint8_t*>(message);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);
    auto* self = static_cast<ConnectivityManagerImpl*>(context);

    // Held across all four posts because the callback runs outside the stack's thread.
    PlatformMgr().LockChipStack();
    // Any state other than connected counts as lost.
    self->mIsConnected = state == WifiBackendStateConnected;
    const ConnectivityChange change =
        self->mIsConnected ? kConnectivity_Established : kConnectivity_Lost;

    ChipDeviceEvent event;
    event.Type = DeviceEventType::kWiFiConnectivityChange;
    event.WiFiConnectivityChange.Result = change;
    PlatformMgr().PostEventOrDie(&event);

    // Reset between events so that no field of the previous union member carries into the next
    // one.
    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInternetConnectivityChange;
    event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    event.InternetConnectivityChange.IPv6 = change;
    PlatformMgr().PostEventOrDie(&event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddressChanged.Type = self->mIsConnected
                                               ? InterfaceIpChangeType::kIpV6_Assigned
                                               : InterfaceIpChangeType::kIpV6_Lost;
    PlatformMgr().PostEventOrDie(&event);

    event = ChipDeviceEvent{};
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    PlatformMgr().PostEventOrDie(&event);
    PlatformMgr().UnlockChipStack();
}

}  // namespace chip::DeviceLayer
