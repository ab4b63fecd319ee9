// Semaphores and mutexes over the queue core: a binary semaphore is a queue of one empty item,
// a counting semaphore one of `max` empty items; a mutex starts with its item available.
#include "queue_internal.h"
#include "semphr.h"

namespace {

using kernel::SendPosition;

SemaphoreHandle_t create(UBaseType_t max_count, UBaseType_t initial_count,
                         StaticSemaphore_t* buffer, uint8_t type, const char* call) {
    // Items have size 0, so no storage is needed; length is the maximum and the queue's count is
    // the semaphore's count.
    SemaphoreHandle_t semaphore = kernel::queue_create(max_count, 0, nullptr, buffer, type, call);
    if (semaphore != nullptr)
        semaphore->count = initial_count;
    return semaphore;
}

void check_static_buffer(const StaticSemaphore_t* buffer, const char* call) {
    kernel::check(buffer != nullptr, call, "null semaphore buffer");
}

void check_counts(UBaseType_t max_count, UBaseType_t initial_count, const char* call) {
    kernel::check(max_count != 0, call, "zero maximum count");
    // A starting count above the maximum is refused; for example, maximum 3 with initial 4 ends in
    // misuse.
    kernel::check(initial_count <= max_count, call, "initial count above the maximum");
}

void check_recursive(SemaphoreHandle_t mutex, const char* call) {
    kernel::check(mutex != nullptr, call, "null mutex");
    // Only recursive mutexes track nesting in `recursion`; any other type is misuse here.
    kernel::check(mutex->type == queueQUEUE_TYPE_RECURSIVE_MUTEX, call, "not a recursive mutex");
}

}  // namespace

SemaphoreHandle_t xSemaphoreCreateBinary(void) {
    // A binary semaphore is a counting one with maximum 1 that starts empty, so the first take
    // waits for a give.
    return create(1, 0, nullptr, queueQUEUE_TYPE_BINARY_SEMAPHORE, "xSemaphoreCreateBinary");
}

SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* pxSemaphoreBuffer) {
    check_static_buffer(pxSemaphoreBuffer, "xSemaphoreCreateBinaryStatic");
    return create(1, 0, pxSemaphoreBuffer, queueQUEUE_TYPE_BINARY_SEMAPHORE,
                  "xSemaphoreCreateBinaryStatic");
}

SemaphoreHandle_t xSemaphoreCreateCounting(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount) {
    check_counts(uxMaxCount, uxInitialCount, "xSemaphoreCreateCounting");
    return create(uxMaxCount, uxInitialCount, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE,
                  "xSemaphoreCreateCounting");
}

SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                 StaticSemaphore_t* pxSemaphoreBuffer) {
    check_counts(uxMaxCount, uxInitialCount, "xSemaphoreCreateCountingStatic");
    check_static_buffer(pxSemaphoreBuffer, "xSemaphoreCreateCountingStatic");
    return create(uxMaxCount, uxInitialCount, pxSemaphoreBuffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE,
                  "xSemaphoreCreateCountingStatic");
}

SemaphoreHandle_t xSemaphoreCreateMutex(void) {
    // Maximum 1 and initial 1: the mutex starts available, with no holder.
    return create(1, 1, nullptr, queueQUEUE_TYPE_MUTEX, "xSemaphoreCreateMutex");
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* pxMutexBuffer) {
    check_static_buffer(pxMutexBuffer, "xSemaphoreCreateMutexStatic");
    return create(1, 1, pxMutexBuffer, queueQUEUE_TYPE_MUTEX, "xSemaphoreCreateMutexStatic");
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutex(void) {
    return create(1, 1, nullptr, queueQUEUE_TYPE_RECURSIVE_MUTEX, "xSemaphoreCreateRecursiveMutex");
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* pxMutexBuffer) {
    check_static_buffer(pxMutexBuffer, "xSemaphoreCreateRecursiveMutexStatic");
    return create(1, 1, pxMutexBuffer, queueQUEUE_TYPE_RECURSIVE_MUTEX,
                  "xSemaphoreCreateRecursiveMutexStatic");
}

void vSemaphoreDelete(SemaphoreHandle_t xSemaphore) {
    kernel::queue_delete(xSemaphore, "vSemaphoreDelete");
}

BaseType_t xSemaphoreTake(SemaphoreHandle_t xSemaphore, TickType_t xBlockTime) {
    // A null buffer is accepted because items have size 0; a mutex taken here gets the caller as
    // its holder and may lend it priority while the caller waits.
    return kernel::queue_receive(xSemaphore, nullptr, xBlockTime, false, "xSemaphoreTake");
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t xSemaphore) {
    // A give passes zero ticks; for a mutex, queue_send checks that the caller is the holder.
    return kernel::queue_send(xSemaphore, nullptr, 0, SendPosition::Back, "xSemaphoreGive");
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t xMutex, TickType_t xBlockTime) {
    check_recursive(xMutex, "xSemaphoreTakeRecursive");
    // Zero ticks checks only the calling context, before the nested case that never blocks.
    kernel::check_may_block("xSemaphoreTakeRecursive", 0);
    // The holder never waits, so its nested take is fine wherever blocking is not.
    if (xMutex->holder == kernel::current_task()) {
        // A nested take by the holder only counts up; the queue count stays 0.
        xMutex->recursion++;
        return pdPASS;
    }
    kernel::check_may_block("xSemaphoreTakeRecursive", xBlockTime);
    const BaseType_t taken =
        kernel::queue_receive(xMutex, nullptr, xBlockTime, false, "xSemaphoreTakeRecursive");
    if (taken == pdPASS)
        xMutex->recursion = 1;
    return taken;
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t xMutex) {
    check_recursive(xMutex, "xSemaphoreGiveRecursive");
    kernel::check_task_context("xSemaphoreGiveRecursive");
    // A task that does not hold the mutex gets pdFAIL, and the nesting count is left untouched.
    if (xMutex->holder != kernel::current_task())
        return pdFAIL;
    // Each give undoes one take, and only the last one releases the mutex: take, take, give leaves
    // recursion at 1 with the mutex still held, and the next give reaches 0 and calls queue_send.
    if (--xMutex->recursion != 0)
        return pdPASS;
    return kernel::queue_send(xMutex, nullptr, 0, SendPosition::Back, "xSemaphoreGiveRecursive");
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t xSemaphore,
                                 BaseType_t* pxHigherPriorityTaskWoken) {
    // queue_send_from_isr refuses mutexes, so this gives only binary and counting semaphores.
    return kernel::queue_send_from_isr(xSemaphore, nullptr, pxHigherPriorityTaskWoken,
                                       SendPosition::Back, "xSemaphoreGiveFromISR");
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t xSemaphore,
                                 BaseType_t* pxHigherPriorityTaskWoken) {
    return kernel::queue_receive_from_isr(xSemaphore, nullptr, pxHigherPriorityTaskWoken,
                                          "xSemaphoreTakeFromISR");
}

UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t xSemaphore) {
    // The queue count is the semaphore's count; for a mutex, 1 means available.
    return kernel::queue_messages_waiting(xSemaphore, "uxSemaphoreGetCount");
}

UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t xSemaphore) {
    return kernel::queue_messages_waiting_from_isr(xSemaphore, "uxSemaphoreGetCountFromISR");
}

TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t xSemaphore) {
    kernel::check(xSemaphore != nullptr, "xSemaphoreGetMutexHolder", "null semaphore");
    kernel::KernelSection section;
    // Returns null for other semaphore types and for a mutex that no task holds.
    return kernel::queue_is_mutex(xSemaphore) ? xSemaphore->holder : nullptr;
}

TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t xSemaphore) {
    kernel::check(xSemaphore != nullptr, "xSemaphoreGetMutexHolderFromISR", "null semaphore");
    // The same read, done without a kernel section.
    return kernel::queue_is_mutex(xSemaphore) ? xSemaphore->holder : nullptr;
}
