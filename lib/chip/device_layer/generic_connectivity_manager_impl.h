// The generic parts a ConnectivityManagerImpl is assembled from. Each covers one concern and no
// two define the same member, so the platform class inherits all of them without ambiguity and
// overrides (hides) what it does itself, such as _IsWiFiStationConnected.
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/device_layer/connectivity_manager.h"
#include "chip/device_layer/device_layer.h"

namespace chip::DeviceLayer::Internal {

template <class ImplClass>
class GenericConnectivityManagerImpl {
public:
    bool _IsUserSelectedModeActive() { return false; }
    void _OnPlatformEvent(const ChipDeviceEvent*) {}
};

// UDP over the platform's endpoint manager (UDPEndPointManager()).
template <class ImplClass>
class GenericConnectivityManagerImpl_UDP {
public:
    Inet::EndPointManager& _UDPEndPointManager() { return UDPEndPointManager(); }
};

// A device without a BLE transport.
template <class ImplClass>
class GenericConnectivityManagerImpl_NoBLE {
public:
    bool _IsBLEAdvertisingEnabled() { return false; }
    CHIP_ERROR _SetBLEAdvertisingEnabled(bool) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    uint16_t _NumBLEConnections() { return 0; }
};

// A device without Thread.
template <class ImplClass>
class GenericConnectivityManagerImpl_NoThread {
public:
    bool _IsThreadEnabled() { return false; }
    bool _IsThreadProvisioned() { return false; }
    bool _IsThreadAttached() { return false; }
};

// A Wi-Fi station whose association the application (here: the host) controls.
template <class ImplClass>
class GenericConnectivityManagerImpl_WiFi {
public:
    ConnectivityManager::WiFiStationMode _GetWiFiStationMode() {
        return ConnectivityManager::kWiFiStationMode_ApplicationControlled;
    }
    CHIP_ERROR _SetWiFiStationMode(ConnectivityManager::WiFiStationMode) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    bool _IsWiFiStationEnabled() { return true; }
    bool _IsWiFiStationApplicationControlled() { return true; }
    bool _IsWiFiStationConnected() { return false; }
    bool _IsWiFiStationProvisioned() { return true; }
    void _ClearWiFiStationProvision() {}
    ConnectivityManager::WiFiAPMode _GetWiFiAPMode() {
        return ConnectivityManager::kWiFiAPMode_NotSupported;
    }
};

}  // namespace chip::DeviceLayer::Internal
