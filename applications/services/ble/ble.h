#pragma once
// The BLE service ("BleSrv"): owns intercom channel 5. System frames drive the radio (init,
// enable, disable, status, forget the bond, rename); service frames carry GATT values between the
// host and the five services. Connection changes reach the host as SetStatus requests.
#include <cstddef>
#include <cstdint>

#include "ble/ble_intercom.h"

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
    BleServiceStateCount = 6,
} BleServiceState;

typedef enum : uint8_t {
    BlePairingStateUnkown = 0,
    BlePairingStateNotPaired = 1,
    BlePairingStatePaired = 2,
    BlePairingStateCount = 3,
} BlePairingState;

typedef enum : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetStatus = 4,
    BleCommandSetStatus = 5,
    BleCommandForgetPairing = 6,
    BleCommandSetDeviceName = 7,
    BleCommandCount = 8,
} BleSystemCommand;

typedef struct Ble Ble;

// Service entry: builds the service and runs its event loop for ever.
int32_t ble_srv(void* arg);
Ble* ble_alloc();
// Channel 5's receive callback (on the intercom's thread); frames outside the contract are
// dropped without an answer.
void ble_backend_intercom_rx_callback(const uint8_t* data, size_t size, void* context);
