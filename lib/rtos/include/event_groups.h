#pragma once
// Event groups: 24 usable event bits per group; the top byte is the kernel's.
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

#define eventGROUP_USABLE_BITS_MASK ((EventBits_t)0x00FFFFFFUL)

EventGroupHandle_t xEventGroupCreate(void);
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);

// Returns the bits at the time the wait ended (before any clearing on exit).
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToWaitFor,
                                BaseType_t xClearOnExit, BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait);
// Returns the bits after the set (waiters that cleared bits on exit already took theirs).
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet);
// Returns the bits before the clear.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear);
EventBits_t xEventGroupGetBits(EventGroupHandle_t xEventGroup);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                            EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait);

// Interrupt variants run later in the timer service task; pdFAIL when its queue is full.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear);

// The deferred halves, run by the timer service task.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet);
void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear);

#ifdef __cplusplus
}
#endif
