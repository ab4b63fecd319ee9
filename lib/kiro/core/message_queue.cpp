/*
 * Wraps a kernel static queue in one heap block that holds the control structure, an event-loop
 * link and the message storage. Put, get, count and space switch to the kernel's interrupt-safe
 * calls when run from an interrupt or with interrupts masked, and there they accept only a zero
 * timeout. Each successful put notifies the link with In, and each get or reset notifies it with
 * Out, so an event loop watching through the contract at the end can re-read the level. Allocation
 * and freeing fail a check in interrupt context, and reset returns an error there.
 */
#include "kiro/core/message_queue.h"

#include <cstdlib>

#include "FreeRTOS.h"
#include "queue.h"
#include "kiro/core/check.h"
#include "kiro/core/critical.h"

// The message storage follows the structure in the same heap block.
struct KiroMessageQueue {
    StaticQueue_t container;
    KiroEventLoopLink event_loop_link;
    uint32_t msg_count;  // the kernel reports free slots only outside interrupts
};

static QueueHandle_t kiro_message_queue_handle(KiroMessageQueue* instance) {
    return reinterpret_cast<QueueHandle_t>(&instance->container);
}

KiroMessageQueue* kiro_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    kiro_check(msg_count > 0 && msg_size > 0);
    size_t storage_size = 0;
    kiro_check(!__builtin_mul_overflow(size_t{msg_count}, size_t{msg_size}, &storage_size));

    // This is one zeroed block, so the link starts with no items attached. The storage_size bytes
    // follow the struct; for example, 4 messages of 12 bytes add 48 bytes.
    auto* instance =
        static_cast<KiroMessageQueue*>(calloc(1, sizeof(KiroMessageQueue) + storage_size));
    instance->msg_count = msg_count;
    auto* storage = reinterpret_cast<uint8_t*>(instance + 1);
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, storage, &instance->container);
    // The kernel hands back its own buffer as the handle, and kiro_message_queue_handle depends on
    // that to turn the struct back into a handle.
    kiro_check(handle == kiro_message_queue_handle(instance));
    return instance;
}

void kiro_message_queue_free(KiroMessageQueue* instance) {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    kiro_check(instance);
    // A queue may be freed only once its link has no items attached on either side.
    kiro_check(!instance->event_loop_link.item_in && !instance->event_loop_link.item_out);

    vQueueDelete(kiro_message_queue_handle(instance));
    free(instance);
}

KiroStatus kiro_message_queue_put(KiroMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout) {
    kiro_check(instance);
    if (!msg_ptr)
        return KiroStatusErrorParameter;
    QueueHandle_t handle = kiro_message_queue_handle(instance);

    if (kiro_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait, so a nonzero timeout is rejected before the queue is touched.
        if (timeout != 0)
            return KiroStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueSendToBackFromISR(handle, msg_ptr, &woken) != pdTRUE) {
            return KiroStatusErrorResource;
        }
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
        // On exit, this switches to a task the send unblocked if that task outranks the
        // interrupted one.
        portYIELD_FROM_ISR(woken);
        return KiroStatusOk;
    }

    if (xQueueSendToBack(handle, msg_ptr, timeout) != pdPASS) {
        // A full queue with a zero timeout is a resource error, while a timed wait that ran out is
        // a timeout.
        return timeout != 0 ? KiroStatusErrorTimeout : KiroStatusErrorResource;
    }
    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
    return KiroStatusOk;
}

KiroStatus kiro_message_queue_get(KiroMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    kiro_check(instance);
    if (!msg_ptr)
        return KiroStatusErrorParameter;
    QueueHandle_t handle = kiro_message_queue_handle(instance);

    if (kiro_kernel_is_irq_or_masked()) {
        if (timeout != 0)
            return KiroStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xQueueReceiveFromISR(handle, msg_ptr, &woken) != pdPASS) {
            return KiroStatusErrorResource;
        }
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return KiroStatusOk;
    }

    if (xQueueReceive(handle, msg_ptr, timeout) != pdPASS) {
        return timeout != 0 ? KiroStatusErrorTimeout : KiroStatusErrorResource;
    }
    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    return KiroStatusOk;
}

uint32_t kiro_message_queue_get_count(KiroMessageQueue* instance) {
    kiro_check(instance);
    QueueHandle_t handle = kiro_message_queue_handle(instance);
    return kiro_kernel_is_irq_or_masked() ? uxQueueMessagesWaitingFromISR(handle)
                                          : uxQueueMessagesWaiting(handle);
}

uint32_t kiro_message_queue_get_space(KiroMessageQueue* instance) {
    kiro_check(instance);
    QueueHandle_t handle = kiro_message_queue_handle(instance);
    if (!kiro_kernel_is_irq_or_masked())
        return uxQueueSpacesAvailable(handle);

    // From an interrupt, free space is derived from the stored capacity, and the critical section
    // holds the count steady while it is read. For example, capacity 8 with 3 messages waiting
    // gives 5.
    __KiroCriticalInfo info = __kiro_critical_enter();
    uint32_t space = instance->msg_count - uxQueueMessagesWaitingFromISR(handle);
    __kiro_critical_exit(info);
    return space;
}

KiroStatus kiro_message_queue_reset(KiroMessageQueue* instance) {
    kiro_check(instance);
    if (kiro_kernel_is_irq_or_masked())
        return KiroStatusErrorISR;

    xQueueReset(kiro_message_queue_handle(instance));
    // Emptying the queue frees slots, so writers waiting on Out are told.
    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    return KiroStatusOk;
}

KiroEventLoopLink* kiro_message_queue_event_loop_get_link(KiroEventLoopObject* object) {
    kiro_assert(object);
    return &static_cast<KiroMessageQueue*>(object)->event_loop_link;
}

bool kiro_message_queue_event_loop_get_level(KiroEventLoopObject* object,
                                             KiroEventLoopEvent event) {
    auto* instance = static_cast<KiroMessageQueue*>(object);
    // In means readable when a message waits, Out means writable when a slot is free, and any
    // other event is fatal.
    if (event == KiroEventLoopEventIn)
        return kiro_message_queue_get_count(instance) > 0;
    if (event == KiroEventLoopEventOut)
        return kiro_message_queue_get_space(instance) > 0;
    kiro_crash();
}

const KiroEventLoopContract kiro_message_queue_event_loop_contract = {
    .get_link = kiro_message_queue_event_loop_get_link,
    .get_level = kiro_message_queue_event_loop_get_level,
};
