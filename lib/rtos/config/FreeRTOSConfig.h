#pragma once
// Kernel configuration of the K40 application core (Cortex-M4F class, 180 MHz, 1 kHz tick).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every kernel misuse ends here with a text naming the call; the hook never returns.
__attribute__((noreturn)) void vApplicationKernelAssert(const char* message);

#ifdef __cplusplus
}
#endif

#define configASSERT(x)                                    \
    do {                                                   \
        if (!(x))                                          \
            vApplicationKernelAssert("configASSERT: " #x); \
    } while (0)

#define configCPU_CLOCK_HZ 180000000UL
#define configTICK_RATE_HZ 1000U
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configMAX_PRIORITIES 32U
#define configMAX_TASK_NAME_LEN 32U
#define configMINIMAL_STACK_SIZE 512U  // words
#define configSTACK_DEPTH_TYPE uint32_t
#define configRUN_TIME_COUNTER_TYPE uint32_t

#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configUSE_TRACE_FACILITY 1
#define configRECORD_STACK_HIGH_ADDRESS 1
#define configGENERATE_RUN_TIME_STATS 1

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 30U
#define configTIMER_QUEUE_LENGTH 16U
#define configTIMER_TASK_STACK_DEPTH 512U  // words
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"

// NVIC priorities as 8-bit register values with 6 implemented bits. Interrupts numerically
// below the syscall mask are never masked by the kernel and must not call it.
#define configPRIO_BITS 6
#define configKERNEL_INTERRUPT_PRIORITY (15U << (8 - configPRIO_BITS))      // 0x3C
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5U << (8 - configPRIO_BITS))  // 0x14

#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_xTaskAbortDelay 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
