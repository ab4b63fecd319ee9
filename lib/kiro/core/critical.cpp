#include "kiro/core/critical.h"

#include "platform/cmsis_core.h"

#include <FreeRTOS.h>
#include <task.h>

namespace {
// Highest interrupt priority (NVIC value) from which kernel calls are allowed; more urgent
// interrupts stay enabled inside a critical section entered from an interrupt.
constexpr uint32_t kKernelCallMaxPriority = configMAX_SYSCALL_INTERRUPT_PRIORITY;
}  // namespace

__KiroCriticalInfo __kiro_critical_enter() {
    __KiroCriticalInfo info{};
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0;
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;

    if (info.from_isr) {
        info.isrm = __get_BASEPRI();
        __set_BASEPRI(kKernelCallMaxPriority);
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        // Before the scheduler there is no kernel nesting to lean on; nested sections then
        // see PRIMASK set and take the mask path above.
        __disable_irq();
    }
    return info;
}

void __kiro_critical_exit(__KiroCriticalInfo info) {
    if (info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        __enable_irq();
    }
}
