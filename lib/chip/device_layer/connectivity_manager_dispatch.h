// The forwarding from ConnectivityManager to ConnectivityManagerImpl. Include in exactly one
// source file of the platform, after ConnectivityManagerImpl is complete.
#pragma once

#include "chip/device_layer/connectivity_manager.h"

namespace chip::DeviceLayer {

// The downcast is valid only because the one instance, ConnectivityManagerImpl::sInstance, is of
// the derived type. The base has a protected constructor, so no plain ConnectivityManager can
// exist. Dispatch is static and needs no virtual table.
ConnectivityManagerImpl* ConnectivityManager::Impl() {
    return static_cast<ConnectivityManagerImpl*>(this);
}

// Each method forwards unchanged to the underscore-prefixed member of the same name; a platform
// that lacks one fails to compile at this include.
CHIP_ERROR ConnectivityManager::Init() {
    return Impl()->_Init();
}
// The event is passed on as the same pointer; the platform implementation decides what to do with
// each type.
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    Impl()->_OnPlatformEvent(event);
}
ConnectivityManager::WiFiStationMode ConnectivityManager::GetWiFiStationMode() {
    return Impl()->_GetWiFiStationMode();
}
CHIP_ERROR ConnectivityManager::SetWiFiStationMode(WiFiStationMode mode) {
    return Impl()->_SetWiFiStationMode(mode);
}
bool ConnectivityManager::IsWiFiStationEnabled() {
    return Impl()->_IsWiFiStationEnabled();
}
bool ConnectivityManager::IsWiFiStationApplicationControlled() {
    return Impl()->_IsWiFiStationApplicationControlled();
}
bool ConnectivityManager::IsWiFiStationConnected() {
    return Impl()->_IsWiFiStationConnected();
}
bool ConnectivityManager::IsWiFiStationProvisioned() {
    return Impl()->_IsWiFiStationProvisioned();
}
void ConnectivityManager::ClearWiFiStationProvision() {
    Impl()->_ClearWiFiStationProvision();
}
ConnectivityManager::WiFiAPMode ConnectivityManager::GetWiFiAPMode() {
    return Impl()->_GetWiFiAPMode();
}
// The Thread and BLE calls are forwarded like the rest, so on this Wi-Fi-only device their answers
// come from the platform's implementation.
bool ConnectivityManager::IsThreadEnabled() {
    return Impl()->_IsThreadEnabled();
}
bool ConnectivityManager::IsThreadProvisioned() {
    return Impl()->_IsThreadProvisioned();
}
bool ConnectivityManager::IsThreadAttached() {
    return Impl()->_IsThreadAttached();
}
bool ConnectivityManager::IsBLEAdvertisingEnabled() {
    return Impl()->_IsBLEAdvertisingEnabled();
}
CHIP_ERROR ConnectivityManager::SetBLEAdvertisingEnabled(bool val) {
    return Impl()->_SetBLEAdvertisingEnabled(val);
}
uint16_t ConnectivityManager::NumBLEConnections() {
    return Impl()->_NumBLEConnections();
}
bool ConnectivityManager::IsUserSelectedModeActive() {
    return Impl()->_IsUserSelectedModeActive();
}

// Both accessors return the same static object, here through an implicit upcast to the base. These
// are non-inline definitions in a header, so a second including source file would cause
// duplicate-symbol link errors.
ConnectivityManager& ConnectivityMgr() {
    return ConnectivityManagerImpl::sInstance;
}
// Gives callers the derived type directly, for platform-only methods.
ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return ConnectivityManagerImpl::sInstance;
}

}  // namespace chip::DeviceLayer
