// The kernel's port onto the simulated core. Tasks are fibers; PendSV switches between them;
// SysTick drives the tick; BASEPRI implements critical sections.
#include "portable.h"

#include "FreeRTOS.h"
#include "sim/cpu.h"
#include "task.h"

// A hardware layer that defines the SysTick vector (C linkage, the CMSIS name) takes over the
// tick and forwards it with xPortSysTickHandler; without one the port installs its own handler.
extern "C" void SysTick_Handler(void) __attribute__((weak));

namespace {

constexpr uint64_t kTickPeriodNs = 1'000'000'000ULL / configTICK_RATE_HZ;

struct PortState {
    UBaseType_t critical_nesting = 0;
    UBaseType_t kernel_depth = 0;
    bool kernel_yield = false;  // a switch was requested inside a kernel section
    bool running = false;
};
PortState port;

void pend_sv_handler() {
    if (!port.running) {
        return;
    }
    void* const previous = pvTaskGetCurrentPortContext();
    vTaskSwitchContext();
    void* const next = pvTaskGetCurrentPortContext();
    if (next != previous) {
        sim_context_switch(static_cast<SimContext*>(next));
    }
}

void port_sys_tick_handler() {
    xPortSysTickHandler();
}

bool deadline_probe() {
    return xTaskHasDeadline() != pdFALSE;
}

}  // namespace

void* pvPortCreateTaskContext(const char* pcName, TaskFunction_t pxCode, void* pvParameters,
                              size_t xStackBytes) {
    return sim_context_create(pcName, pxCode, pvParameters, xStackBytes);
}

void vPortDeleteTaskContext(void* pvContext) {
    sim_context_destroy(static_cast<SimContext*>(pvContext));
}

size_t xPortGetUnusedStackBytes(void* pvContext) {
    return sim_context_stack_unused(static_cast<const SimContext*>(pvContext));
}

BaseType_t xPortStartScheduler(void) {
    sim_nvic_set_exception_priority(SimExceptionPendSv, configKERNEL_INTERRUPT_PRIORITY);
    sim_nvic_set_exception_priority(SimExceptionSysTick, configKERNEL_INTERRUPT_PRIORITY);
    sim_nvic_set_handler(SimExceptionPendSv, pend_sv_handler);
    sim_nvic_set_handler(SimExceptionSysTick,
                         SysTick_Handler != nullptr ? SysTick_Handler : port_sys_tick_handler);
    sim_cpu_set_deadline_probe(deadline_probe);
    sim_systick_start(kTickPeriodNs);
    port.critical_nesting = 0;
    port.running = true;
    // The kernel masked interrupts while it set up; each task unmasks them when it starts.
    sim_context_switch(static_cast<SimContext*>(pvTaskGetCurrentPortContext()));

    // Back in the boot context: the scheduler has ended.
    sim_systick_stop();
    sim_nvic_clear_pending(SimExceptionPendSv);
    sim_nvic_clear_pending(SimExceptionSysTick);
    vPortResetState();
    sim_cpu_set_basepri(0);
    return pdPASS;
}

void vPortResetState(void) {
    port = PortState{};
}

void vPortEndScheduler(void) {
    port.running = false;
    sim_systick_stop();
    sim_context_switch_to_boot();
}

void vPortKernelCallPoint(void) {
    sim_cpu_yield_point();
}

// The simulated core takes interrupts and switches tasks only at yield points, and the kernel
// reaches none inside its sections: there a depth count is all the exclusion needed, and the
// mask register stays untouched. (A port to the real core maps these onto BASEPRI.)
void vPortEnterKernel(void) {
    port.kernel_depth++;
}

void vPortExitKernel(void) {
    if (--port.kernel_depth != 0)
        return;
    if (port.kernel_yield) {
        port.kernel_yield = false;
        vPortYield();
    } else {
        sim_cpu_yield_point();
    }
}

void vPortYield(void) {
    // Before the scheduler runs there is nothing to switch to.
    if (!port.running)
        return;
    if (port.kernel_depth != 0) {
        port.kernel_yield = true;
        return;
    }
    // Setting PendSV pending is itself a point where the core may take it; inside a critical
    // section it waits for the mask to drop.
    sim_nvic_set_pending(SimExceptionPendSv);
}

void vPortYieldFromISR(void) {
    sim_nvic_set_pending(SimExceptionPendSv);
}

void vPortEnterCritical(void) {
    if (sim_cpu_get_ipsr() != 0) {
        vApplicationKernelAssert("taskENTER_CRITICAL: called from an interrupt");
    }
    sim_cpu_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    port.critical_nesting++;
}

void vPortExitCritical(void) {
    if (port.critical_nesting == 0) {
        vApplicationKernelAssert("taskEXIT_CRITICAL: not in a critical section");
    }
    port.critical_nesting--;
    if (port.critical_nesting == 0) {
        sim_cpu_set_basepri(0);
    }
}

UBaseType_t uxPortCriticalNesting(void) {
    return port.critical_nesting;
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t previous = sim_cpu_get_basepri();
    if (previous == 0 || previous > configMAX_SYSCALL_INTERRUPT_PRIORITY) {
        sim_cpu_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    }
    return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMask) {
    sim_cpu_set_basepri(ulNewMask);
}

BaseType_t xPortIsInsideInterrupt(void) {
    return sim_cpu_get_ipsr() != 0 ? pdTRUE : pdFALSE;
}

void vPortValidateInterruptPriority(const char* pcCaller) {
    const uint32_t exception = sim_cpu_get_ipsr();
    if (exception == 0) {
        return;
    }
    const bool above_mask =
        exception < SimExceptionSvCall ||
        sim_nvic_get_exception_priority(exception) < configMAX_SYSCALL_INTERRUPT_PRIORITY;
    if (above_mask) {
        static char message[96];
        size_t length = 0;
        for (const char* c = pcCaller; *c != '\0' && length < 48; ++c)
            message[length++] = *c;
        const char suffix[] = ": called from an interrupt above the syscall priority";
        for (const char* c = suffix; *c != '\0' && length + 1 < sizeof message; ++c) {
            message[length++] = *c;
        }
        message[length] = '\0';
        vApplicationKernelAssert(message);
    }
}

void vPortWaitForInterrupt(void) {
    sim_cpu_wait_for_interrupt();
}

uint32_t ulPortGetRunTimeCounterValue(void) {
    return sim_cpu_cycle_count();
}

void xPortSysTickHandler(void) {
    vPortEnterKernel();
    const BaseType_t switch_required = xTaskIncrementTick();
    vPortExitKernel();
    if (switch_required != pdFALSE)
        sim_nvic_set_pending(SimExceptionPendSv);
}
