/*
 * Forwards the SysTick exception to the FreeRTOS kernel and adds its cycles to the interrupt
 * module's total.
 */
#include "kiro_hal/kiro_hal_os.h"

#include "FreeRTOS.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro/core/log.h"
#include "platform/cortex.h"
#include "task.h"

void kiro_hal_os_init() {
    kiro_log_print_format(KiroLogLevelInfo, "KiroHalOs", "Init OK");
}

void kiro_hal_os_tick() {
    // Before the scheduler starts, ticks are dropped instead of reaching the kernel.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

extern "C" void SysTick_Handler() {
    const uint32_t start = platform_dwt_cycle_counter();
    kiro_hal_os_tick();
    kiro_hal_interrupt_account_since(start);
}
