#pragma once
// The BLE worker: drives the NWP's Bluetooth LE side through the SDK. Its thread "BleWorker"
// turns SDK events (set as thread flags by the SDK callbacks) into actions: connection set-up,
// writes from the central, flow control, pairing. The BLE service calls it from "BleSrv".
#include <cstddef>
#include <cstdint>

#include "ble/worker/ble_advertise.h"

typedef struct BleServiceObject BleServiceObject;

// Called on the worker thread after a central connected or disconnected, with the peer's text
// address (all zero on disconnect, 18 bytes).
typedef void (*BleConnectionStateChanged)(void* ctx, bool connected,
                                          const uint8_t* remote_dev_address);

typedef enum : uint8_t {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
} BleWorkerState;

enum : uint32_t {
    BLEWorkerEvtExit = 0x1,
    BLEWorkerEvtAdvReport = 0x2,
    BLEWorkerEvtConnected = 0x4,
    BLEWorkerEvtDisconnected = 0x8,
    BLEWorkerEvtPhyUpdateComplete = 0x10,
    BLEWorkerEvtConnUpdate = 0x20,
    BLEWorkerEvtDataLengthChange = 0x40,
    BLEWorkerEvtReceveRemoteFeatures = 0x80,
    BLEWorkerEvtMoreDataReq = 0x100,
    BLEWorkerEvtWrite = 0x200,
    BLEWorkerEvtDataTransmit = 0x400,
    BLEWorkerEvtMtu = 0x800,
    BLEWorkerEvtIndicateConfirm = 0x1000,
    BLEWorkerSmpResponse = 0x2000,
    BLEWorkerSmpEncryptStarted = 0x4000,
    BLEWorkerSmpLtkRequest = 0x8000,
    BLEWorkerSmpSecurityKeys = 0x10000,
    BLEWorkerEvtAll = 0x1FFFF,
};

// Builds the worker and configures the NWP; true the first time. A worker exists once: later
// calls change nothing and return false.
bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx);
bool ble_worker_is_initialized();
bool ble_worker_register_service(BleServiceObject* service);
void ble_worker_start();
void ble_worker_stop();
void ble_worker_send(uint16_t handle, size_t data_size, const uint8_t* data, uint8_t cccd_value);
// False when the chunk could not be delivered (no confirmation): the connection is dropped.
bool ble_worker_send_chunk(uint16_t handle, size_t data_size, const uint8_t* data,
                           uint8_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
bool ble_worker_pairing_exists();
bool ble_worker_forget_pairing();
void ble_worker_set_name(const char* new_name);
bool ble_worker_start_advertising(bool rpa_enabled, const uint8_t* key,
                                  BleAdvertiseContext* advertise);
bool ble_worker_stop_advertising();
BleWorkerState ble_worker_get_state();
// True from the moment ble_worker_stop is called until the thread has ended.
bool ble_worker_is_stopping();
