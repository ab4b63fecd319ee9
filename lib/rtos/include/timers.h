/*
 * Declares software timers and deferred function calls that are executed by a timer service task.
 * Starting, stopping, resetting, changing the period and deleting are posted as commands to a
 * timer queue that this task drains, so they take effect when it gets to them rather than in the
 * caller. Task callers may wait up to xTicksToWait for room in that queue, while the FromISR forms
 * do not wait and report instead whether a task of higher priority was woken.
 */
#pragma once
// Software timers and deferred function calls, run by the timer service task "TimersSrv".
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
// Callbacks get the timer's handle, so one function can serve many timers and tell them apart with
// pvTimerGetTimerID.
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
// Receives the two parameters given to xTimerPendFunctionCall, unchanged.
typedef void (*PendedFunction_t)(void* pvParameter1, uint32_t ulParameter2);

TimerHandle_t xTimerCreate(const char* pcTimerName, TickType_t xTimerPeriodInTicks,
                           BaseType_t xAutoReload, void* pvTimerID,
                           TimerCallbackFunction_t pxCallbackFunction);
TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks,
                                 BaseType_t xAutoReload, void* pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);

// Commands go through the timer queue; xTicksToWait bounds the wait for room in it.
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait);
BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait);
// No wait bound here; pass pxHigherPriorityTaskWoken on to portYIELD_FROM_ISR.
BaseType_t xTimerStartFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerStopFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerResetFromISR(TimerHandle_t xTimer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTimerChangePeriodFromISR(TimerHandle_t xTimer, TickType_t xNewPeriod,
                                     BaseType_t* pxHigherPriorityTaskWoken);

void* pvTimerGetTimerID(TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
const char* pcTimerGetName(TimerHandle_t xTimer);
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);

// Queues the call for the service task, waiting at most xTicksToWait for room in the queue.
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken);
// The service task that runs every callback and pended function.
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif
