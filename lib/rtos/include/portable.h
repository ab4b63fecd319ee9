#pragma once
// What the kernel needs from its port and what the port needs from the kernel. Tasks run as
// contexts the port creates; the kernel only says which one runs.
#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- Port side ---------------------------------------------------------------------------------
// A context that calls pxCode(pvParameters) in thread mode when it first runs.
void* pvPortCreateTaskContext(const char* pcName, TaskFunction_t pxCode, void* pvParameters,
                              size_t xStackBytes);
void vPortDeleteTaskContext(void* pvContext);
size_t xPortGetUnusedStackBytes(void* pvContext);
// Runs the current task; returns once vPortEndScheduler was called.
BaseType_t xPortStartScheduler(void);
void vPortEndScheduler(void);
// Forgets the port's part of a run (critical nesting, scheduler flag).
void vPortResetState(void);
// A point where pending interrupts may be taken (kernel calls that take no kernel section).
void vPortKernelCallPoint(void);
// Kernel sections keep the kernel's lists consistent against interrupts and task switches. They
// nest; a context switch requested inside one (portYIELD_WITHIN_API) waits for the outermost
// exit, which is also a point where interrupts may be taken.
void vPortEnterKernel(void);
void vPortExitKernel(void);

// --- Kernel side -------------------------------------------------------------------------------
void* pvTaskGetCurrentPortContext(void);
// pdTRUE while something will happen without an interrupt: a task other than idle is ready,
// a task waits with a time-out, a timer runs or timer commands wait.
BaseType_t xTaskHasDeadline(void);

#ifdef __cplusplus
}
#endif
