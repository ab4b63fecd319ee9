// Connectivity as the stack sees it: a Wi-Fi station on UDP over lwIP, without BLE or Thread.
// The station's state comes from the Wi-Fi service's hub (record "wifi"); each publication
// becomes the stack's connectivity events.
#pragma once

#include "chip/device_layer/connectivity_manager.h"
#include "chip/device_layer/generic_connectivity_manager_impl.h"
#include "kiro/core/pubsub.h"

namespace chip::DeviceLayer {

class ConnectivityManagerImpl final
    : public ConnectivityManager,
      public Internal::GenericConnectivityManagerImpl<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_UDP<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoBLE<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_NoThread<ConnectivityManagerImpl>,
      public Internal::GenericConnectivityManagerImpl_WiFi<ConnectivityManagerImpl> {
public:
    static ConnectivityManagerImpl sInstance;

    // Prepares this thread for the IP stack and subscribes to the Wi-Fi service's hub.
    CHIP_ERROR _Init();
    void _OnPlatformEvent(const ChipDeviceEvent* event);
    bool _IsWiFiStationConnected() { return mIsConnected; }

    // Runs on the Wi-Fi service's thread for each state it publishes.
    static void WifiEvent(const void* message, void* context);

private:
    KiroPubSub* mWifiPubSub = nullptr;
    KiroPubSubSubscription* mPubSubSub = nullptr;
    bool mIsConnected = false;
};

}  // namespace chip::DeviceLayer
