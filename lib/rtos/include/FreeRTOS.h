#pragma once
// Entry header of the kernel: configuration, port types and the storage types of statically
// created objects. Include it before any other kernel header.
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

// Storage for kernel objects that the caller owns. The layouts are private to the kernel; only
// the sizes matter here (the kernel checks at compile time that its objects fit).
typedef struct xSTATIC_TCB {
    void* pvDummy[40];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[24];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[10];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[24];
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[14];
} StaticTimer_t;

// Kernel memory, supplied by the application (the runtime's heap and memory pool).
void* pvPortMalloc(size_t xSize);
void vPortFree(void* pv);
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer,
                                   StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer,
                                    StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif
