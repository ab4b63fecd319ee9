/*
 * Keeps the state of one BLE service and moves its frames between the intercom and the event loop.
 * A service frame from the host is copied into the service's frame buffer on the intercom thread
 * under frame_lock, and the service pointer is queued on the message queue shared with the Ble
 * event loop. ble_service_process then runs on the loop under service_lock, passes the frame's
 * command to ble_service_target_execute and only then releases frame_lock, so a second frame
 * cannot overwrite the first. The same buffer is reused to build outgoing frames.
 */
#include "ble/service/ble_service.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ble/service/ble_service_data.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/mutex.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/string.h"

namespace {

constexpr const char* kTag = "BleService";
// How long service_lock and frame_lock are waited for before giving up; a frame that waits this
// long is dropped.
constexpr uint32_t kLockTimeoutMs = 1000;
constexpr uint32_t kEnqueueTimeoutMs = 100;
constexpr size_t kHeaderSize = sizeof(BleIntercomFrameHeader);

}  // namespace

struct BleServiceObject {
    bool ready;
    const BleServiceDescriptor* config;
    BleCharacteristicObject** chars;
    KiroMessageQueue* message_queue;
    KiroMutex* service_lock;
    KiroSemaphore* frame_lock;
    // Set while frame_buf holds a received frame not yet processed; frame_lock stays taken for
    // that whole time.
    bool frame_pending;
    size_t buffer_size;
    uint8_t* frame_buf;
    KiroString* error;
    Intercom* intercom;
    void* service_handler;
    // GATT handle of the service; it stays 0 until ble_service_set_gatt_handles gives it a
    // non-zero value.
    uint16_t handle;
};

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config,
                                    KiroMessageQueue* message_queue, Intercom* intercom) {
    kiro_check(config != nullptr && message_queue != nullptr && intercom != nullptr);
    auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
    service->config = config;
    service->message_queue = message_queue;
    service->intercom = intercom;
    service->chars = static_cast<BleCharacteristicObject**>(
        calloc(config->char_count, sizeof(BleCharacteristicObject*)));
    for (size_t i = 0; i < config->char_count; ++i) {
        const BleCharacteristicDescriptor* descriptor = &config->char_descriptors[i];
        // Every intercom_index must fall below char_count, so a service with 3 characteristics
        // uses indices 0 to 2.
        kiro_check(descriptor->intercom_index < config->char_count);
        service->chars[descriptor->intercom_index] = ble_characteristic_alloc(descriptor);
    }
    service->service_lock = kiro_mutex_alloc(KiroMutexTypeNormal);
    service->frame_lock = kiro_semaphore_alloc(1, 1);
    service->error = kiro_string_alloc();
    return service;
}

bool ble_service_frame_buf_check_alloc(BleServiceObject* service, size_t size) {
    // Grows by replacing the buffer, so its old contents are lost: with 100 bytes held, a need of
    // 150 gives a fresh zeroed 150-byte buffer, while a need of 80 keeps the old buffer and its
    // bytes.
    if (size > BleServiceFrameBufferMax)
        return false;
    if (size <= service->buffer_size)
        return true;
    auto* grown = static_cast<uint8_t*>(calloc(1, size));
    free(service->frame_buf);
    service->frame_buf = grown;
    service->buffer_size = size;
    return true;
}

void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if (!ble_service_lock_input_frame(service))
        return;
    // ble_frame_is_acceptable has checked data_size against the frame's real length, so size bytes
    // are readable.
    const size_t size = kHeaderSize + frame->header.data_size;
    if (!ble_service_frame_buf_check_alloc(service, size)) {
        // A frame too large for the buffer limit is dropped, and the lock is given back at once.
        ble_service_unlock_input_frame(service);
        return;
    }
    memcpy(service->frame_buf, frame, size);
    service->frame_pending = true;
    ble_service_enqueue_message(service);
}

void ble_service_enqueue_run(BleServiceObject* service) {
    // The queue stores the service pointer itself as one pointer-sized item; if the queue stays
    // full for 100 ms, the request to process is dropped with only a warning.
    if (kiro_message_queue_put(service->message_queue, &service, kEnqueueTimeoutMs) !=
        KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - unable to enqueue for processing",
                              service->config->name);
    }
}

void ble_service_enqueue_message(BleServiceObject* service) {
    ble_service_enqueue_run(service);
}

bool ble_service_lock(BleServiceObject* service) {
    if (kiro_mutex_acquire(service->service_lock, kLockTimeoutMs) == KiroStatusOk)
        return true;
    kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - service lock failed",
                          service->config->name);
    return false;
}

void ble_service_unlock(BleServiceObject* service) {
    if (kiro_mutex_release(service->service_lock) != KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - service unlock failed",
                              service->config->name);
    }
}

bool ble_service_lock_input_frame(BleServiceObject* service) {
    if (kiro_semaphore_acquire(service->frame_lock, kLockTimeoutMs) == KiroStatusOk)
        return true;
    kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - frame lock failed", service->config->name);
    return false;
}

void ble_service_unlock_input_frame(BleServiceObject* service) {
    if (kiro_semaphore_release(service->frame_lock) != KiroStatusOk) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - frame unlock failed",
                              service->config->name);
    }
}

void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kiro_string_vprintf(service->error, format, args);
    va_end(args);
    // Any recorded error marks the service not ready until ble_service_set_ready is called.
    service->ready = false;
}

void ble_service_prepare_send_intercom_frame(BleServiceObject* service, uint8_t frame_type,
                                             uint8_t command, bool result, size_t data_size,
                                             const uint8_t* data) {
    // Outgoing frames share frame_buf with incoming ones, so a frame larger than
    // BleServiceFrameBufferMax is not sent at all.
    if (!ble_service_frame_buf_check_alloc(service, kHeaderSize + data_size)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "%s - frame of %u bytes not sent",
                              service->config->name, static_cast<unsigned>(data_size));
        return;
    }
    BleIntercomFrameHeader header{};
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.command = command;
    header.service_index = service->config->index;
    header.result = result;
    header.data_size = static_cast<uint32_t>(data_size);
    // data may already sit just after the header in frame_buf, in which case nothing moves;
    // memmove covers other overlaps with the buffer.
    if (data_size > 0 && data != service->frame_buf + kHeaderSize)
        memmove(service->frame_buf + kHeaderSize, data, data_size);
    // The header is written after the data move, so a source inside the header area is read before
    // it is overwritten.
    memcpy(service->frame_buf, &header, kHeaderSize);
    intercom_tx(service->intercom, IntercomChannelBle, service->frame_buf, kHeaderSize + data_size,
                KiroWaitForever);
}

void ble_service_send_request(BleServiceObject* service, uint8_t command, size_t data_size,
                              const uint8_t* data) {
    BleIntercomFrameHeader header{};
    header.source = BleIntercomFrameSourceService;
    header.frame_type = BleIntercomFrameTypeRequest;
    header.command = command;
    header.service_index = service->config->index;
    header.result = true;
    header.data_size = static_cast<uint32_t>(data_size);
    // A separate heap frame leaves frame_buf untouched, since it may still hold a pending received
    // frame.
    auto* frame = static_cast<uint8_t*>(malloc(kHeaderSize + data_size));
    memcpy(frame, &header, kHeaderSize);
    if (data_size > 0)
        memcpy(frame + kHeaderSize, data, data_size);
    intercom_tx(service->intercom, IntercomChannelBle, frame, kHeaderSize + data_size,
                KiroWaitForever);
    free(frame);
}

namespace {

struct ApplyContext {
    BleServiceObject* service;
    BleServiceDataAction action;
};

void apply_entry(uint8_t index, const uint8_t* value, uint8_t size, void* context) {
    auto* apply = static_cast<ApplyContext*>(context);
    BleCharacteristicObject* ch = apply->service->chars[index];
    // Relies on ble_service_data_is_valid having checked each entry against the capacities the
    // caller collected.
    kiro_check(ble_characteristic_set_data(ch, value, size));
    if (apply->action != nullptr)
        apply->action(apply->service, ch);
}

}  // namespace

bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* data,
                                             size_t data_size, BleServiceDataAction action) {
    // One capacity per characteristic index, with room for 255; slots past char_count stay 0.
    size_t capacities[UINT8_MAX] = {};
    for (size_t i = 0; i < service->config->char_count; ++i)
        capacities[i] = ble_characteristic_get_capacity(service->chars[i]);
    // The whole payload is checked before any value is stored, so an invalid payload changes no
    // characteristic.
    if (!ble_service_data_is_valid(service->config, data, data_size, capacities))
        return false;
    ApplyContext context{service, action};
    ble_service_data_for_each(data, data_size, apply_entry, &context);
    return true;
}

bool ble_service_process(BleServiceObject* service) {
    if (!ble_service_lock(service))
        return false;
    if (service->frame_pending) {
        BleIntercomFrameHeader header;
        memcpy(&header, service->frame_buf, kHeaderSize);
        service->frame_pending = false;
        // A frame the host marked as failed is not executed; its type and command are kept in the
        // error text.
        if (!header.result) {
            ble_service_set_error(service, "Error, frame_type: %d, cmd: %d,", header.frame_type,
                                  header.command);
        } else {
            // The answer is built in the same buffer: work on a copy of the data.
            auto* data = static_cast<uint8_t*>(malloc(header.data_size + 1));
            memcpy(data, service->frame_buf + kHeaderSize, header.data_size);
            ble_service_target_execute(service, header.frame_type, header.command, header.data_size,
                                       data);
            free(data);
        }
        ble_service_unlock_input_frame(service);
    } else {
        // A queue entry without a pending frame runs the service's Run command with no data.
        ble_service_target_execute(service, BleIntercomFrameTypeRequest, BleServiceCommandRun, 0,
                                   nullptr);
    }
    ble_service_unlock(service);
    return true;
}

bool ble_service_is_ready(const BleServiceObject* service) {
    return service->ready;
}

bool ble_service_is_registered(const BleServiceObject* service) {
    return service->handle != 0;
}

void ble_service_set_ready(BleServiceObject* service, bool ready) {
    service->ready = ready;
}

const BleServiceDescriptor* ble_service_get_config(const BleServiceObject* service) {
    return service->config;
}

BleCharacteristicObject* ble_service_get_char(BleServiceObject* service, size_t index) {
    // index is a characteristic's intercom_index, which is below char_count.
    kiro_check(index < service->config->char_count);
    return service->chars[index];
}

const char* ble_service_get_error(const BleServiceObject* service) {
    return kiro_string_get_cstr(service->error);
}

void ble_service_set_gatt_handles(BleServiceObject* service, void* service_handler,
                                  uint16_t handle) {
    service->service_handler = service_handler;
    service->handle = handle;
}
