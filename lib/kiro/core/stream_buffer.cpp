/*
 * Wraps a kernel stream buffer whose control block, event-loop link, trigger level and byte
 * storage share one heap block. Send and receive choose the ISR or task kernel call at run time
 * and then notify the link. In is notified once the stored bytes reach the trigger level, and Out
 * after any bytes are taken. The level the event loop reads works differently: In for any stored
 * byte and Out for any free byte.
 */
#include "kiro/core/stream_buffer.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <cstdlib>

#include "kiro/core/check.h"

// The byte storage follows the structure in the same heap block.
struct KiroStreamBuffer {
    StaticStreamBuffer_t container;
    KiroEventLoopLink event_loop_link;
    size_t trigger_level;  // as the kernel applies it; it offers no way to read it back
};

static StreamBufferHandle_t kiro_stream_buffer_handle(KiroStreamBuffer* instance) {
    return reinterpret_cast<StreamBufferHandle_t>(&instance->container);
}

KiroStreamBuffer* kiro_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kiro_check(size != 0);
    const size_t storage_size = size + 1;  // the kernel keeps one byte free to tell full from empty
    // Fails only when size + 1 wraps around, that is, when size is the largest size_t.
    kiro_check(storage_size > size);

    auto* instance =
        static_cast<KiroStreamBuffer*>(calloc(1, sizeof(KiroStreamBuffer) + storage_size));
    // The storage starts right after the structure; for size 64, the block holds the structure
    // plus 65 more bytes.
    auto* storage = reinterpret_cast<uint8_t*>(instance + 1);
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size, trigger_level, storage, &instance->container);
    kiro_check(handle == kiro_stream_buffer_handle(instance));
    // The kernel wakes a receiver on the first byte when asked for a level of 0.
    instance->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    return instance;
}

void kiro_stream_buffer_free(KiroStreamBuffer* instance) {
    kiro_check(instance);
    kiro_check(!instance->event_loop_link.item_in && !instance->event_loop_link.item_out);

    vStreamBufferDelete(kiro_stream_buffer_handle(instance));
    free(instance);
}

size_t kiro_stream_buffer_send(KiroStreamBuffer* instance, const void* data, size_t length,
                               uint32_t timeout) {
    kiro_check(instance);
    StreamBufferHandle_t handle = kiro_stream_buffer_handle(instance);

    size_t sent;
    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle, data, length, &woken);
        // From an interrupt, the timeout is unused, and a switch is requested only if the send
        // woke a higher-priority task.
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle, data, length, timeout);
    }

    // Below the trigger level a waiting receiver stays asleep; an event loop does the same.
    if (sent > 0 && xStreamBufferBytesAvailable(handle) >= instance->trigger_level) {
        // With a trigger level of 4, sending 3 bytes into an empty buffer notifies nothing;
        // sending 2 more brings 5 available and notifies In.
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
    }
    return sent;
}

size_t kiro_stream_buffer_receive(KiroStreamBuffer* instance, void* data, size_t length,
                                  uint32_t timeout) {
    kiro_check(instance);
    StreamBufferHandle_t handle = kiro_stream_buffer_handle(instance);

    size_t received;
    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle, data, length, timeout);
    }

    if (received > 0) {
        // Any byte taken frees room, so Out is notified without a threshold.
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    }
    return received;
}

size_t kiro_stream_buffer_bytes_available(KiroStreamBuffer* instance) {
    kiro_check(instance);
    return xStreamBufferBytesAvailable(kiro_stream_buffer_handle(instance));
}

size_t kiro_stream_buffer_spaces_available(KiroStreamBuffer* instance) {
    kiro_check(instance);
    return xStreamBufferSpacesAvailable(kiro_stream_buffer_handle(instance));
}

KiroEventLoopLink* kiro_stream_buffer_event_loop_get_link(KiroEventLoopObject* object) {
    kiro_assert(object);
    return &static_cast<KiroStreamBuffer*>(object)->event_loop_link;
}

bool kiro_stream_buffer_event_loop_get_level(KiroEventLoopObject* object,
                                             KiroEventLoopEvent event) {
    auto* instance = static_cast<KiroStreamBuffer*>(object);
    // Reports In for any stored byte, even below the trigger level that gates notifications.
    if (event == KiroEventLoopEventIn)
        return kiro_stream_buffer_bytes_available(instance) > 0;
    if (event == KiroEventLoopEventOut)
        return kiro_stream_buffer_spaces_available(instance) > 0;
    kiro_crash();
}

const KiroEventLoopContract kiro_stream_buffer_event_loop_contract = {
    .get_link = kiro_stream_buffer_event_loop_get_link,
    .get_level = kiro_stream_buffer_event_loop_get_level,
};
