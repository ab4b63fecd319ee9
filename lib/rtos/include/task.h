/*
 * Declares the kernel's task interface: creation and deletion, delays and priorities, state
 * queries, scheduler control, time-outs, thread-local storage and direct-to-task notifications.
 * Every notification macro expands to one of six generic functions, passing index 0 unless an
 * Indexed form names another index, and NULL when no previous value is wanted. The task macros
 * expand to the port's functions: critical sections raise BASEPRI and nest, and a yield pends
 * PendSV. The simulated port calls xTaskIncrementTick from its SysTick handler inside a kernel
 * section and pends PendSV when it returns pdTRUE; the PendSV handler then calls
 * vTaskSwitchContext and switches fibers only when the current task's context changed.
 */
#pragma once
// Tasks, the scheduler, direct-to-task notifications, thread-local storage and time-outs.
#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tasks are known to callers only through this opaque pointer; the structure is defined by the
// kernel.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;

// Returned by eTaskGetState and stored in TaskStatus_t.eCurrentState; eRunning is 0.
typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid,
} eTaskState;

// Selects how a notification combines ulValue with the target's notification value; the Give
// macros pass eIncrement with a value of 0.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

// Filled by vTaskSetTimeOutState and read back by xTaskCheckForTimeOut; keeping the overflow count
// next to the entry tick tells apart two waits that began at the same tick value but on different
// laps of the 32-bit tick counter.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

// One entry per task, written by uxTaskGetSystemState into the caller's array.
typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    // uxCurrentPriority can differ from this base value, for example while a task holds a mutex
    // with priority inheritance.
    UBaseType_t uxBasePriority;
    // Counted in the port's run-time clock, which is the simulated core's cycle counter.
    configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
    StackType_t* pxStackBase;
    StackType_t* pxEndOfStack;
    // In words, like uxTaskGetStackHighWaterMark.
    configSTACK_DEPTH_TYPE usStackHighWaterMark;
} TaskStatus_t;

// The lowest priority; higher numbers run first.
#define tskIDLE_PRIORITY ((UBaseType_t)0U)
// The notification slot that every macro without Indexed in its name uses.
#define tskDEFAULT_INDEX_TO_NOTIFY 0

// The three values xTaskGetSchedulerState returns.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

// Before the scheduler runs this returns at once; inside a kernel section the switch is deferred
// until the section ends.
#define taskYIELD() portYIELD()
// Nests through a counter, and BASEPRI drops back to 0 only when the outermost exit is reached;
// entering from an interrupt ends in vApplicationKernelAssert, as does an exit without a matching
// enter.
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Returns the previous mask, which must be handed back to the exit macro. The mask is raised to
// the syscall level only when it was 0 or numerically above it, so an ISR that already masks more
// keeps its stricter mask.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
// Disabling discards the previous mask and leaves the critical nesting count alone, and enabling
// writes 0 however many times interrupts were disabled.
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// --- Creation and deletion -------------------------------------------------------------------
// The returned handle is the address of pxTaskBuffer.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority,
                               StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer);
BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* pcName,
                       configSTACK_DEPTH_TYPE uxStackDepth, void* pvParameters,
                       UBaseType_t uxPriority, TaskHandle_t* pxCreatedTask);
// The handle is the task to delete; whether NULL means the caller depends on the kernel.
void vTaskDelete(TaskHandle_t xTaskToDelete);

// --- Control -----------------------------------------------------------------------------------
void vTaskDelay(TickType_t xTicksToDelay);
// The wake time is passed by address so the same variable can carry the schedule from one period
// to the next.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
// Same call with the pdTRUE or pdFALSE result thrown away.
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement) \
    ((void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement)))
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);

// --- Queries -------------------------------------------------------------------------------------
eTaskState eTaskGetState(TaskHandle_t xTask);
// Returns a non-const pointer into the kernel's task data; callers should not write through it.
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
// One of taskSCHEDULER_SUSPENDED, taskSCHEDULER_NOT_STARTED or taskSCHEDULER_RUNNING.
BaseType_t xTaskGetSchedulerState(void);
// TickType_t is 32 bits on this port, so the count wraps to 0 after 4294967295 ticks;
// xTaskGetTickOverflowCount counts those wraps.
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
// Number of times the tick count wrapped to 0 since the scheduler started.
BaseType_t xTaskGetTickOverflowCount(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
// Writes at most uxArraySize entries and returns a count; pulTotalRunTime receives the total on
// the same clock as ulRunTimeCounter.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 configRUN_TIME_COUNTER_TYPE* pulTotalRunTime);
// Unused stack in words, measured on the task's real stack.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);

// --- Scheduler
// -------------------------------------------------------------------------------------
void vTaskStartScheduler(void);
// Stops the scheduler and returns to the code after vTaskStartScheduler, with the kernel reset.
void vTaskEndScheduler(void);
// Destroys every task and returns the kernel to its state before the first task was created.
// Called by vTaskStartScheduler after vTaskEndScheduler; callable from the boot context after a
// simulated run that ended otherwise (halt, stop, quiescence).
void vTaskResetState(void);
// Must be paired with xTaskResumeAll; calls nest.
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);

// --- Time-outs
// ----------------------------------------------------------------------------------------
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
void vTaskInternalSetTimeOutState(TimeOut_t* pxTimeOut);
// Compares against the TimeOut_t set on entry; the wait budget is passed by address so it can be
// reduced to what remains.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);

// --- Thread-local storage
// -------------------------------------------------------------------------------
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
// xIndex selects one of the task's storage slots.
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

// --- Direct-to-task notifications ----------------------------------------------------------------
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                              uint32_t ulValue, eNotifyAction eAction,
                              uint32_t* pulPreviousNotificationValue);
// pxHigherPriorityTaskWoken should be passed to portYIELD_FROM_ISR afterwards, which pends PendSV
// when it is not pdFALSE.
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
// The entry mask is applied before waiting and the exit mask after a notification arrives; the
// value seen is written through pulNotificationValue.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
// xClearCountOnExit chooses between zeroing the count and decrementing it when the wait ends.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear);

// Passes NULL, so the previous value is not reported.
#define xTaskNotify(xTaskToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
// Writes the value held before this notification through pulPreviousNotifyValue.
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue)      \
    xTaskGenericNotify((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (ulValue), (eAction), \
                       (pulPreviousNotifyValue))
#define xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction, \
                                   pulPreviousNotifyValue)                           \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),     \
                       (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)           \
    xTaskGenericNotifyFromISR((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (ulValue), (eAction), \
                              NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,           \
                                  pxHigherPriorityTaskWoken)                                  \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL, \
                              (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryFromISR(xTaskToNotify, ulValue, eAction, pulPreviousNotificationValue, \
                                   pxHigherPriorityTaskWoken)                                     \
    xTaskGenericNotifyFromISR((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, (ulValue), (eAction),  \
                              (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction,        \
                                          pulPreviousNotificationValue, pxHigherPriorityTaskWoken) \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),            \
                              (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
// Uses a notification as a light counting semaphore: eIncrement with a value of 0, taken with
// ulTaskNotifyTake.
#define xTaskNotifyGive(xTaskToNotify) \
    xTaskGenericNotify((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, 0, eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify) \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), 0, eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken)       \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), tskDEFAULT_INDEX_TO_NOTIFY, \
                                  (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken) \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, \
                        xTicksToWait)                                                    \
    xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClearOnEntry),           \
                           (ulBitsToClearOnExit), (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyWaitIndexed(uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit,   \
                               pulNotificationValue, xTicksToWait)                           \
    xTaskGenericNotifyWait((uxIndexToWaitOn), (ulBitsToClearOnEntry), (ulBitsToClearOnExit), \
                           (pulNotificationValue), (xTicksToWait))
// Waits on index 0; xTaskNotifyGive is its counterpart.
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait) \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
// Clears the pending state without touching the notification value; ulTaskNotifyValueClear clears
// bits in the value.
#define xTaskNotifyStateClear(xTask) \
    xTaskGenericNotifyStateClear((xTask), tskDEFAULT_INDEX_TO_NOTIFY)
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear) \
    xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear) \
    ulTaskGenericNotifyValueClear((xTask), tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear) \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

// --- Port interface
// -------------------------------------------------------------------------------- Called by the
// port on every tick; returns pdTRUE when a context switch is due.
BaseType_t xTaskIncrementTick(void);
// Called by the port's PendSV handler to pick the task to run next.
void vTaskSwitchContext(void);

#ifdef __cplusplus
}
#endif
