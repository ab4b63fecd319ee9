// Queues: a ring of fixed-size items copied in and out, with the tasks waiting to send and to
// receive ordered by priority. Semaphores are queues of empty items; a mutex also records its
// holder and lends it the priority of its waiters.
#include <cstring>
#include <new>

#include "portable.h"
#include "queue_internal.h"

namespace {

using kernel::SendPosition;

void check_queue(const void* queue, const char* call) {
    kernel::check(queue != nullptr, call, "null queue");
}

// The index is taken modulo length, so callers may pass head + count past the end: length 4, head
// 3 and count 2 give slot 1.
uint8_t* slot(QueueHandle_t queue, UBaseType_t index) {
    return queue->storage + (index % queue->length) * queue->item_size;
}

void copy_in(QueueHandle_t queue, const void* item, SendPosition position) {
    // check_send allows Overwrite only on a queue of length 1, so a full one holds just the head
    // item, which is replaced while count stays 1. A non-full overwrite falls through and appends
    // like Back.
    if (position == SendPosition::Overwrite && queue->count == queue->length) {
        // Length 1: the single item is replaced.
        std::memcpy(slot(queue, queue->head), item, queue->item_size);
        return;
    }
    // With item size 0, as for semaphores and mutexes, nothing is copied and only count moves.
    if (queue->item_size != 0) {
        if (position == SendPosition::Front) {
            // Adding length before subtracting 1 keeps the unsigned head from wrapping below zero:
            // head 0 in a queue of length 4 becomes 3.
            queue->head = (queue->head + queue->length - 1) % queue->length;
            std::memcpy(slot(queue, queue->head), item, queue->item_size);
        } else {
            // The back slot is head + count, wrapped by slot.
            std::memcpy(slot(queue, queue->head + queue->count), item, queue->item_size);
        }
    }
    queue->count++;
}

void copy_out(QueueHandle_t queue, void* buffer, bool peek) {
    if (queue->item_size != 0) {
        std::memcpy(buffer, slot(queue, queue->head), queue->item_size);
    }
    // A peek copies the front item but leaves head and count alone, so the item stays queued.
    if (!peek) {
        queue->head = (queue->head + 1) % queue->length;
        queue->count--;
    }
}

bool has_room(QueueHandle_t queue, SendPosition position) {
    // An overwrite always has room, so it never waits and never fails on a full queue.
    return queue->count < queue->length || position == SendPosition::Overwrite;
}

// The sender gives a mutex back; true when a task should run before the caller continues.
bool release_mutex(QueueHandle_t queue) {
    // The holder is cleared whether or not it had inherited a priority.
    const bool disinherited = kernel::disinherit_priority(queue->holder);
    queue->holder = nullptr;
    return disinherited;
}

void check_send(QueueHandle_t queue, const void* item, SendPosition position, const char* call) {
    check_queue(queue, call);
    kernel::check(item != nullptr || queue->item_size == 0, call, "null item");
    kernel::check(position != SendPosition::Overwrite || queue->length == 1, call,
                  "overwrite on a queue longer than one");
}

UBaseType_t highest_waiting_priority(QueueHandle_t queue) {
    // Lists of waiting tasks are keyed by inverted priority, so the first receiver is the
    // highest-priority one; when none is left, the idle priority is reported.
    TaskHandle_t first = queue->waiting_to_receive.first_owner<tskTaskControlBlock>();
    return first != nullptr ? first->priority : tskIDLE_PRIORITY;
}

}  // namespace

namespace kernel {

QueueHandle_t queue_create(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                           StaticQueue_t* control, uint8_t type, const char* call) {
    check_task_context(call);
    check(length != 0, call, "zero length");
    // A null control means one heap block holding the control block followed by length * item_size
    // bytes of storage; caller storage may be null only when items have size 0.
    const bool dynamic = control == nullptr;
    void* memory = control;
    if (dynamic) {
        memory = pvPortMalloc(sizeof(QueueDefinition) + length * item_size);
        if (memory == nullptr)
            return nullptr;
        storage = static_cast<uint8_t*>(memory) + sizeof(QueueDefinition);
    } else {
        check(item_size == 0 || storage != nullptr, call, "null storage");
    }
    // Value-initialisation zeroes count, head, holder and recursion, so a queue starts empty and a
    // mutex starts unheld; semphr.cpp writes the starting count afterwards.
    auto* queue = new (memory) QueueDefinition{};
    queue->storage = item_size != 0 ? storage : nullptr;
    queue->length = length;
    queue->item_size = item_size;
    queue->type = type;
    queue->dynamic = dynamic;
    queue->waiting_to_send.init();
    queue->waiting_to_receive.init();
    return queue;
}

void queue_delete(QueueHandle_t queue, const char* call) {
    check_queue(queue, call);
    check_task_context(call);
    // A queue in caller memory is left for the caller; only heap queues are destroyed and freed.
    if (queue->dynamic) {
        queue->~QueueDefinition();
        vPortFree(queue);
    }
}

BaseType_t queue_send(QueueHandle_t queue, const void* item, TickType_t ticks,
                      SendPosition position, const char* call) {
    check_send(queue, item, position, call);
    check_may_block(call, ticks);
    // Giving a mutex never waits: if the mutex is already available the give fails, and otherwise
    // only its holder may give it.
    if (queue_is_mutex(queue)) {
        KernelSection section;
        if (queue->count != 0)
            return pdFAIL;  // not taken
        check(queue->holder == current_task(), call, "mutex held by another task");
        // The holder drops any inherited priority, the mutex becomes available again and one
        // waiting taker is woken; a yield asked for by either step happens when the section ends.
        bool yield = release_mutex(queue);
        queue->count = 1;
        yield = wake_first(&queue->waiting_to_receive) || yield;
        if (yield)
            portYIELD_WITHIN_API();
        return pdPASS;
    }
    // One Wait spans all retries, so the time-out runs from the first failed attempt and does not
    // restart after each wake.
    Wait wait(ticks, call);
    for (;;) {
        // Each pass opens a new section. When block_on accepts the wait, the switch happens as
        // this section ends, and the loop retries once the task runs again, since a woken sender
        // may still find the queue full.
        KernelSection section;
        if (has_room(queue, position)) {
            copy_in(queue, item, position);
            if (wake_first(&queue->waiting_to_receive))
                portYIELD_WITHIN_API();
            return pdPASS;
        }
        if (!wait.block_on(&queue->waiting_to_send))
            return errQUEUE_FULL;
    }
}

BaseType_t queue_send_from_isr(QueueHandle_t queue, const void* item, BaseType_t* woken,
                               SendPosition position, const char* call) {
    check_send(queue, item, position, call);
    // Mutex gives go through queue_send only, where the holder is checked.
    check(!queue_is_mutex(queue), call, "mutex given from an interrupt");
    check_interrupt_priority(call);
    KernelSection section;
    if (!has_room(queue, position))
        return errQUEUE_FULL;
    copy_in(queue, item, position);
    // The flag is only ever set to pdTRUE and never cleared; a null pointer skips it.
    if (wake_first(&queue->waiting_to_receive) && woken != nullptr)
        *woken = pdTRUE;
    return pdPASS;
}

BaseType_t queue_receive(QueueHandle_t queue, void* buffer, TickType_t ticks, bool peek,
                         const char* call) {
    check_queue(queue, call);
    check(buffer != nullptr || queue->item_size == 0, call, "null buffer");
    check_may_block(call, ticks);
    const bool mutex = queue_is_mutex(queue);
    bool inherited = false;
    Wait wait(ticks, call);
    for (;;) {
        KernelSection section;
        if (queue->count != 0) {
            copy_out(queue, buffer, peek);
            if (peek) {
                // The item is still there for the next waiting reader.
                if (wake_first(&queue->waiting_to_receive))
                    portYIELD_WITHIN_API();
                return pdPASS;
            }
            if (mutex) {
                // Taking a mutex makes the caller its holder, and the take is counted for that
                // task.
                queue->holder = current_task();
                count_mutex_taken(queue->holder);
            }
            // Removing an item frees a slot, so one waiting sender is woken.
            if (wake_first(&queue->waiting_to_send))
                portYIELD_WITHIN_API();
            return pdPASS;
        }
        // Inheritance happens only when the caller may wait and some task holds the mutex;
        // `inherited` records it so a time-out can undo it.
        if (mutex && ticks != 0 && queue->holder != nullptr) {
            // The holder runs at least at the waiter's priority until it gives the mutex.
            inherit_priority(queue->holder);
            inherited = true;
        }
        if (!wait.block_on(&queue->waiting_to_receive)) {
            if (inherited) {
                // On time-out the holder falls back no lower than the highest priority still
                // waiting, which is taken from the first task of the ordered receive list.
                disinherit_priority_after_timeout(queue->holder, highest_waiting_priority(queue));
            }
            return errQUEUE_EMPTY;
        }
    }
}

BaseType_t queue_receive_from_isr(QueueHandle_t queue, void* buffer, BaseType_t* woken,
                                  const char* call) {
    check_queue(queue, call);
    check(buffer != nullptr || queue->item_size == 0, call, "null buffer");
    // As with gives, mutexes are refused here; they are taken through queue_receive, which records
    // the holder.
    check(!queue_is_mutex(queue), call, "mutex taken from an interrupt");
    check_interrupt_priority(call);
    KernelSection section;
    if (queue->count == 0)
        return errQUEUE_EMPTY;
    copy_out(queue, buffer, false);
    if (wake_first(&queue->waiting_to_send) && woken != nullptr)
        *woken = pdTRUE;
    return pdPASS;
}

UBaseType_t queue_messages_waiting(QueueHandle_t queue, const char* call) {
    check_queue(queue, call);
    check_task_context(call);
    vPortKernelCallPoint();
    return queue->count;
}

UBaseType_t queue_messages_waiting_from_isr(QueueHandle_t queue, const char* call) {
    check_queue(queue, call);
    check_interrupt_priority(call);
    return queue->count;
}

void queue_wait_for_message(QueueHandle_t queue, TickType_t ticks) {
    // Called inside a critical section by the timer service task; it blocks only when no command
    // is queued and otherwise returns at once.
    if (queue->count == 0)
        block_current(&queue->waiting_to_receive, ticks, "TimersSrv");
}

}  // namespace kernel

// --- Public queue API ------------------------------------------------------------------------

QueueHandle_t xQueueCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                 uint8_t* pucQueueStorage, StaticQueue_t* pxQueueBuffer) {
    kernel::check(pxQueueBuffer != nullptr, "xQueueCreateStatic", "null queue buffer");
    return kernel::queue_create(uxQueueLength, uxItemSize, pucQueueStorage, pxQueueBuffer,
                                queueQUEUE_TYPE_BASE, "xQueueCreateStatic");
}

QueueHandle_t xQueueCreate(UBaseType_t uxQueueLength, UBaseType_t uxItemSize) {
    return kernel::queue_create(uxQueueLength, uxItemSize, nullptr, nullptr, queueQUEUE_TYPE_BASE,
                                "xQueueCreate");
}

void vQueueDelete(QueueHandle_t xQueue) {
    kernel::queue_delete(xQueue, "vQueueDelete");
}

BaseType_t xQueueSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait) {
    return kernel::queue_send(xQueue, pvItemToQueue, xTicksToWait, SendPosition::Back,
                              "xQueueSend");
}

BaseType_t xQueueSendToBack(QueueHandle_t xQueue, const void* pvItemToQueue,
                            TickType_t xTicksToWait) {
    return kernel::queue_send(xQueue, pvItemToQueue, xTicksToWait, SendPosition::Back,
                              "xQueueSendToBack");
}

BaseType_t xQueueSendToFront(QueueHandle_t xQueue, const void* pvItemToQueue,
                             TickType_t xTicksToWait) {
    return kernel::queue_send(xQueue, pvItemToQueue, xTicksToWait, SendPosition::Front,
                              "xQueueSendToFront");
}

BaseType_t xQueueOverwrite(QueueHandle_t xQueue, const void* pvItemToQueue) {
    // Zero ticks, because an overwrite never needs to wait.
    return kernel::queue_send(xQueue, pvItemToQueue, 0, SendPosition::Overwrite, "xQueueOverwrite");
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return kernel::queue_receive(xQueue, pvBuffer, xTicksToWait, false, "xQueueReceive");
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return kernel::queue_receive(xQueue, pvBuffer, xTicksToWait, true, "xQueuePeek");
}

BaseType_t xQueueSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                             BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_send_from_isr(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken,
                                       SendPosition::Back, "xQueueSendFromISR");
}

BaseType_t xQueueSendToBackFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_send_from_isr(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken,
                                       SendPosition::Back, "xQueueSendToBackFromISR");
}

BaseType_t xQueueSendToFrontFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_send_from_isr(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken,
                                       SendPosition::Front, "xQueueSendToFrontFromISR");
}

BaseType_t xQueueOverwriteFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                  BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_send_from_isr(xQueue, pvItemToQueue, pxHigherPriorityTaskWoken,
                                       SendPosition::Overwrite, "xQueueOverwriteFromISR");
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer,
                                BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_receive_from_isr(xQueue, pvBuffer, pxHigherPriorityTaskWoken,
                                          "xQueueReceiveFromISR");
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
    check_queue(xQueue, "xQueuePeekFromISR");
    kernel::check(pvBuffer != nullptr, "xQueuePeekFromISR", "null buffer");
    // Unlike the other peeks, this one refuses size-0 items, so a semaphore cannot be peeked here.
    kernel::check(xQueue->item_size != 0, "xQueuePeekFromISR", "semaphore peeked");
    kernel::check_interrupt_priority("xQueuePeekFromISR");
    kernel::KernelSection section;
    if (xQueue->count == 0)
        return errQUEUE_EMPTY;
    // The item stays in the queue and no waiter is woken.
    copy_out(xQueue, pvBuffer, true);
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    return kernel::queue_messages_waiting(xQueue, "uxQueueMessagesWaiting");
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    return kernel::queue_messages_waiting_from_isr(xQueue, "uxQueueMessagesWaitingFromISR");
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    check_queue(xQueue, "uxQueueSpacesAvailable");
    vPortKernelCallPoint();
    // This is never negative, since count never exceeds length.
    return xQueue->length - xQueue->count;
}

BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue) {
    // Both emptiness and fullness are read through the interrupt-safe getter, so its priority
    // check applies.
    return kernel::queue_messages_waiting_from_isr(xQueue, "xQueueIsQueueEmptyFromISR") == 0
               ? pdTRUE
               : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue) {
    return kernel::queue_messages_waiting_from_isr(xQueue, "xQueueIsQueueFullFromISR") ==
                   xQueue->length
               ? pdTRUE
               : pdFALSE;
}

BaseType_t xQueueReset(QueueHandle_t xQueue) {
    check_queue(xQueue, "xQueueReset");
    kernel::check_task_context("xQueueReset");
    kernel::KernelSection section;
    xQueue->count = 0;
    xQueue->head = 0;
    // Emptying frees every slot, but only the first waiting sender is woken; receivers keep
    // waiting because there is nothing for them to take.
    if (kernel::wake_first(&xQueue->waiting_to_send))
        portYIELD_WITHIN_API();
    return pdPASS;
}
