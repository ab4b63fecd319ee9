/*
 * Declares the queue API, in which each queue is an opaque handle built on caller storage or by
 * the kernel. Items are copied in on send and out on receive or peek. Task calls may wait up to
 * xTicksToWait ticks, while the FromISR variants take no wait time and take
 * pxHigherPriorityTaskWoken instead. errQUEUE_FULL and errQUEUE_EMPTY both equal pdFALSE.
 */
#pragma once
// Queues of fixed-size items, copied in and out; also the base of semaphores and mutexes.
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

// Tells which kind of object a queue backs: a plain queue, a mutex, a counting or binary
// semaphore, or a recursive mutex.
#define queueQUEUE_TYPE_BASE ((uint8_t)0U)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4U)

// Storage must hold uxQueueLength * uxItemSize bytes.
QueueHandle_t xQueueCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                 uint8_t* pucQueueStorage, StaticQueue_t* pxQueueBuffer);
QueueHandle_t xQueueCreate(UBaseType_t uxQueueLength, UBaseType_t uxItemSize);
void vQueueDelete(QueueHandle_t xQueue);

// Wait times are in ticks; pdMS_TO_TICKS converts milliseconds, one to one at the configured 1000
// Hz tick.
BaseType_t xQueueSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait);
BaseType_t xQueueSendToBack(QueueHandle_t xQueue, const void* pvItemToQueue,
                            TickType_t xTicksToWait);
BaseType_t xQueueSendToFront(QueueHandle_t xQueue, const void* pvItemToQueue,
                             TickType_t xTicksToWait);
// Only for queues of length 1: replaces the item when the queue is full.
BaseType_t xQueueOverwrite(QueueHandle_t xQueue, const void* pvItemToQueue);
// Receive removes the item it copies out; peek copies the next item and leaves it in the queue.
BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait);
BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait);

// Interrupt variants never wait; pxHigherPriorityTaskWoken is where a woken higher-priority task
// is reported.
BaseType_t xQueueSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                             BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueSendToBackFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                   BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueSendToFrontFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueOverwriteFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                  BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer,
                                BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer);

// Counts are in items, not bytes; items waiting plus spaces available equal the queue length.
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue);
BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue);
BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue);
// Empties the queue; a task waiting to send is released. Always returns pdPASS.
BaseType_t xQueueReset(QueueHandle_t xQueue);

#ifdef __cplusplus
}
#endif
