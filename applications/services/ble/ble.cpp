/*
 * Runs the BLE service: it builds the service state, hooks channel 5 of the intercom and then
 * serves an event loop for ever. Frames arrive on the intercom's thread in
 * ble_backend_intercom_rx_callback. Service frames go straight to their service's buffer, which
 * queues that service for the loop. A system frame is copied into the single mailbox under
 * mailbox_lock, and a custom event wakes the loop. The loop runs the command engine on the mailbox
 * under ble_lock and then releases mailbox_lock, so only one system frame is in flight; a second
 * one waits up to 100 ms or is lost.
 */
#include "ble/ble.h"

#include <cstdlib>
#include <cstring>

#include "ble/ble_frame.h"
#include "ble/ble_i.h"
#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "kiro/core/record.h"

namespace {

constexpr const char* kTag = "BleSrv";
constexpr const char* kRecordName = "ble";
// Depth of the queue of service pointers that the services post for the event loop to process.
constexpr uint32_t kQueueDepth = 5;
constexpr uint32_t kLockTimeoutMs = 100;
// Custom event bit; ble_custom_event_callback ignores any event mask without it.
constexpr uint32_t BleEventTypeFrameReceived = 2;
constexpr size_t kHeaderSize = sizeof(BleIntercomFrameHeader);

// Reads the first 12 bytes as a header, so data must hold at least that many;
// ble_frame_is_acceptable ensures this before the call.
BleIntercomFrameHeader header_of(const uint8_t* data) {
    BleIntercomFrameHeader header;
    memcpy(&header, data, kHeaderSize);
    return header;
}

void ble_custom_event_callback(uint32_t events, void* context) {
    if ((events & BleEventTypeFrameReceived) == 0)
        return;
    Ble* ble = static_cast<Ble*>(context);
    if (kiro_mutex_acquire(ble->ble_lock, kLockTimeoutMs) != KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Unable to lock BLE");
        // The mailbox is given back even when the frame is dropped; otherwise the next rx callback
        // would wait and lose its frame.
        kiro_semaphore_release(ble->mailbox_lock);
        return;
    }
    // The frame passed ble_frame_is_acceptable, so its command has handlers and the engine's check
    // holds; the handlers answer by rewriting and sending the mailbox itself.
    ble_command_engine_run(ble->engine, &ble->mailbox, ble);
    kiro_semaphore_release(ble->mailbox_lock);
    kiro_mutex_release(ble->ble_lock);
}

void ble_event_loop_msg_queue_handler(KiroEventLoopObject*, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    BleServiceObject* service = nullptr;
    // Zero timeout: the loop calls this when the queue has input, and each call takes one service
    // pointer.
    if (kiro_message_queue_get(ble->message_queue, &service, 0) != KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Unable to get message from queue!");
        return;
    }
    ble_service_process(service);
}

}  // namespace

void ble_backend_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    if (!ble_frame_is_acceptable(data, size)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropped frame of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    const BleIntercomFrameHeader header = header_of(data);
    // Service frames bypass the mailbox and the engine; the frame check has already kept
    // service_index below BleServiceIndexCount.
    if (header.source == BleIntercomFrameSourceService) {
        ble_service_process_mailbox(ble->services[header.service_index],
                                    reinterpret_cast<const BleIntercomFrameGeneric*>(data));
        return;
    }
    // Held until the event loop has run the command; ble_custom_event_callback releases it.
    if (kiro_semaphore_acquire(ble->mailbox_lock, kLockTimeoutMs) != KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Packet lost!");
        return;
    }
    // size is below 500 here, so the frame fits the 512-byte mailbox.
    memcpy(&ble->mailbox, data, size);
    kiro_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

Ble* ble_alloc() {
    auto* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    ble->state = BleServiceStateReset;
    ble->event_loop = kiro_event_loop_alloc();
    ble->mailbox_lock = kiro_semaphore_alloc(1, 1);
    ble->ble_lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    ble->message_queue = kiro_message_queue_alloc(kQueueDepth, sizeof(BleServiceObject*));
    // Command codes index ble_commands directly, and no hooks run around the handlers.
    ble->engine = ble_command_engine_alloc(ble_commands, BleCommandCount, nullptr, nullptr);
    kiro_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    kiro_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue,
                                            KiroEventLoopEventIn, ble_event_loop_msg_queue_handler,
                                            ble);
    ble->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    intercom_set_rx_callback(ble->intercom, IntercomChannelBle, ble_backend_intercom_rx_callback,
                             ble);
    // Service i gets service_config[i]; the rx callback finds it again through the header's
    // service_index.
    for (size_t i = 0; i < BleServiceIndexCount; ++i)
        ble->services[i] = ble_service_alloc(&service_config[i], ble->message_queue, ble->intercom);
    kiro_record_create(kRecordName, ble);
    return ble;
}

int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    kiro_event_loop_run(ble->event_loop);
    return 0;
}
