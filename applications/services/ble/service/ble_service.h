#pragma once
// A GATT service object: its characteristics' values, the host's frames for it on channel 5,
// and the values the central wrote, reported to the host by a run on "BleSrv".
#include <cstddef>
#include <cstdint>

#include "ble/ble_intercom.h"
#include "ble/service/ble_characteristic.h"
#include "ble/service/ble_service_config.h"
#include "intercom/intercom.h"
#include "kiro/core/message_queue.h"

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
} BleServiceCommandEnum;

constexpr size_t BleServiceFrameBufferMax = 499;

typedef struct BleServiceObject BleServiceObject;
typedef void (*BleServiceDataAction)(BleServiceObject* service, BleCharacteristicObject* ch);

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config,
                                    KiroMessageQueue* message_queue, Intercom* intercom);
// On the intercom's thread: a checked service frame for this service (12 + data_size bytes).
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame);
bool ble_service_process(BleServiceObject* service);
void ble_service_enqueue_run(BleServiceObject* service);
void ble_service_enqueue_message(BleServiceObject* service);
bool ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);
bool ble_service_lock_input_frame(BleServiceObject* service);
void ble_service_unlock_input_frame(BleServiceObject* service);
void ble_service_set_error(BleServiceObject* service, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ble_service_prepare_send_intercom_frame(BleServiceObject* service, uint8_t frame_type,
                                             uint8_t command, bool result, size_t data_size,
                                             const uint8_t* data);
// A request of this side (the report of the central's writes): built in a buffer of its own, so it
// never waits for `frame_buf`, which an incoming host frame may hold.
void ble_service_send_request(BleServiceObject* service, uint8_t command, size_t data_size,
                              const uint8_t* data);
bool ble_service_frame_buf_check_alloc(BleServiceObject* service, size_t size);
// Checks every entry first (index within the service, value within the characteristic's
// capacity, entries inside `data_size`), then stores them all and calls `action` on each; on a
// fault nothing is stored and the result is false.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* data,
                                             size_t data_size, BleServiceDataAction action);
bool ble_service_target_execute(BleServiceObject* service, uint8_t frame_type, uint8_t command,
                                size_t data_size, const uint8_t* data);

bool ble_service_is_ready(const BleServiceObject* service);
// In the GATT database (registered once; `ready` may have been cleared by an error since).
bool ble_service_is_registered(const BleServiceObject* service);
void ble_service_set_ready(BleServiceObject* service, bool ready);
const BleServiceDescriptor* ble_service_get_config(const BleServiceObject* service);
BleCharacteristicObject* ble_service_get_char(BleServiceObject* service, size_t index);
const char* ble_service_get_error(const BleServiceObject* service);
void ble_service_set_gatt_handles(BleServiceObject* service, void* service_handler,
                                  uint16_t handle);
