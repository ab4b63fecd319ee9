/*
 * Declares the Ble state shared by the receive callback, the event loop and the connection
 * callback, together with the system command table and its send helpers.
 */
#pragma once
// Inside the BLE service.
#include "ble/ble.h"
#include "ble/ble_command_engine.h"
#include "ble/service/ble_service.h"
#include "intercom/intercom.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/mutex.h"
#include "kiro/core/semaphore.h"

struct Ble {
    BleServiceState state;
    KiroMutex* ble_lock;
    // Count-1 semaphore, taken on the intercom thread and given back on the event loop thread.
    KiroSemaphore* mailbox_lock;
    // A single system frame; handlers overwrite it with their answer.
    BleIntercomFrameGeneric mailbox;
    BleCommandEngine* engine;
    KiroMessageQueue* message_queue;
    KiroEventLoop* event_loop;
    Intercom* intercom;
    BleServiceObject* services[BleServiceIndexCount];
    uint8_t remote_device_address[BleRemoteAddressSize];
};

extern const BleCommandItem ble_commands[BleCommandCount];

bool ble_command_request_process(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_response_process(BleIntercomFrameGeneric* frame, void* context);
void ble_connection_changed_callback(void* ctx, bool connected, const uint8_t* remote_dev_address);
