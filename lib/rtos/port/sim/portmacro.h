#pragma once
// Port of the kernel onto the simulated Cortex-M4F core: PendSV-driven task switches between
// fibers, SysTick as the tick, BASEPRI masking for critical sections.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portNOP()
#define portINLINE inline
#define portFORCE_INLINE inline __attribute__((always_inline))

// Requests a context switch (PendSV) and offers the core a chance to take it now.
void vPortYield(void);
// Requests a context switch from an interrupt; it happens when the interrupt returns.
void vPortYieldFromISR(void);

#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
    do {                                       \
        if ((xSwitchRequired) != pdFALSE)      \
            vPortYieldFromISR();               \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

// Thread-mode critical sections nest; they raise BASEPRI to the syscall mask.
void vPortEnterCritical(void);
void vPortExitCritical(void);
UBaseType_t uxPortCriticalNesting(void);
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

// Interrupt-mode masking returns the previous mask, which the caller gives back.
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMask);
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)

// True in handler mode (IPSR != 0).
BaseType_t xPortIsInsideInterrupt(void);
// Ends in the assertion hook when an interrupt above the syscall mask calls the kernel.
void vPortValidateInterruptPriority(const char* pcCaller);
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority("kernel call")

// Sleeps until an interrupt (idle task).
void vPortWaitForInterrupt(void);

// The cycle counter is the run-time statistics clock.
uint32_t ulPortGetRunTimeCounterValue(void);
#define portCONFIGURE_TIMER_FOR_RUN_TIME_STATS()
#define portGET_RUN_TIME_COUNTER_VALUE() ulPortGetRunTimeCounterValue()

// Tick interrupt body; a hardware layer with its own SysTick handler calls it every tick.
void xPortSysTickHandler(void);

#ifdef __cplusplus
}
#endif
