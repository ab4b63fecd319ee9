#pragma once
// The queue core that semaphores and mutexes share with queues.
#include "kernel_internal.h"

struct QueueDefinition {
    uint8_t* storage;  // null for semaphores and mutexes (items of size 0)
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;
    UBaseType_t head;  // index of the front item
    KernelList waiting_to_send;
    KernelList waiting_to_receive;
    TaskHandle_t holder;  // mutexes
    UBaseType_t recursion;
    uint8_t type;
    bool dynamic;
};

static_assert(sizeof(QueueDefinition) <= sizeof(StaticQueue_t), "StaticQueue_t too small");

namespace kernel {

enum class SendPosition { Back, Front, Overwrite };

// `control` is caller storage, or null to allocate control block and storage in one block.
QueueHandle_t queue_create(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                           StaticQueue_t* control, uint8_t type, const char* call);
void queue_delete(QueueHandle_t queue, const char* call);

BaseType_t queue_send(QueueHandle_t queue, const void* item, TickType_t ticks,
                      SendPosition position, const char* call);
BaseType_t queue_send_from_isr(QueueHandle_t queue, const void* item, BaseType_t* woken,
                               SendPosition position, const char* call);
// Receives (or peeks) an item; a mutex taken this way gets the caller as its holder.
BaseType_t queue_receive(QueueHandle_t queue, void* buffer, TickType_t ticks, bool peek,
                         const char* call);
BaseType_t queue_receive_from_isr(QueueHandle_t queue, void* buffer, BaseType_t* woken,
                                  const char* call);
UBaseType_t queue_messages_waiting(QueueHandle_t queue, const char* call);
UBaseType_t queue_messages_waiting_from_isr(QueueHandle_t queue, const char* call);

inline bool queue_is_mutex(const QueueDefinition* queue) {
    return queue->type == queueQUEUE_TYPE_MUTEX || queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

}  // namespace kernel
