#include "kiro/core/critical.h"

#include <FreeRTOS.h>
#include <task.h>
#include <sim/cpu.h>

namespace {
// Highest interrupt priority (NVIC value) from which kernel calls are allowed; more urgent
// interrupts stay enabled inside a critical section entered from an interrupt.
constexpr uint32_t kKernelCallMaxPriority = 0x14;
}  // namespace

__KiroCriticalInfo __kiro_critical_enter() {
    __KiroCriticalInfo info{};
    info.from_isr = sim_cpu_get_ipsr() != 0 || sim_cpu_get_primask() != 0;
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;

    if (info.from_isr) {
        info.isrm = sim_cpu_get_basepri();
        sim_cpu_set_basepri(kKernelCallMaxPriority);
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        // Before the scheduler there is no kernel nesting to lean on; nested sections then
        // see PRIMASK set and take the mask path above.
        sim_cpu_set_primask(1);
    }
    return info;
}

void __kiro_critical_exit(__KiroCriticalInfo info) {
    if (info.from_isr) {
        sim_cpu_set_basepri(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        sim_cpu_set_primask(0);
    }
}
