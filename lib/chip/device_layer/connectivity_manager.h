// Network connectivity as the stack sees it. This device is on Wi-Fi over UDP, with no BLE and
// no Thread; `ConnectivityManager` forwards each call to the platform's
// `ConnectivityManagerImpl::_<Name>`, built from the generic family in
// generic_connectivity_manager_impl.h. A platform includes connectivity_manager_dispatch.h in
// exactly one source file after its class is complete (static member `sInstance`).
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/device_layer/chip_device_event.h"

namespace chip::DeviceLayer {

class ConnectivityManagerImpl;

class ConnectivityManager {
public:
    enum WiFiStationMode : uint8_t {
        kWiFiStationMode_NotSupported = 0,
        kWiFiStationMode_ApplicationControlled = 1,
        kWiFiStationMode_Disabled = 2,
        kWiFiStationMode_Enabled = 3,
    };
    enum WiFiAPMode : uint8_t {
        kWiFiAPMode_NotSupported = 0,
        kWiFiAPMode_Disabled = 2,
    };
    enum class SEDIntervalMode : uint8_t { Idle = 0, Active = 1 };

    CHIP_ERROR Init();
    void OnPlatformEvent(const ChipDeviceEvent* event);

    // Wi-Fi station
    WiFiStationMode GetWiFiStationMode();
    CHIP_ERROR SetWiFiStationMode(WiFiStationMode mode);
    bool IsWiFiStationEnabled();
    bool IsWiFiStationApplicationControlled();
    bool IsWiFiStationConnected();
    bool IsWiFiStationProvisioned();
    void ClearWiFiStationProvision();
    WiFiAPMode GetWiFiAPMode();

    // Thread (not on this device)
    bool IsThreadEnabled();
    bool IsThreadProvisioned();
    bool IsThreadAttached();

    // BLE (not on this device)
    bool IsBLEAdvertisingEnabled();
    CHIP_ERROR SetBLEAdvertisingEnabled(bool val);
    uint16_t NumBLEConnections();

    bool IsUserSelectedModeActive();

protected:
    ConnectivityManager() = default;
    ~ConnectivityManager() = default;
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;

private:
    ConnectivityManagerImpl* Impl();
};

ConnectivityManager& ConnectivityMgr();
ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace chip::DeviceLayer
