#include "kiro/core/kernel.h"

#include <FreeRTOS.h>
#include <task.h>

#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_cortex.h"
#include "platform/cmsis_core.h"

namespace {

constexpr uint32_t kUsPerMs = 1000;

bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// The current tick is already partly over, so one more tick guarantees `ms` whole milliseconds.
// The two largest values mean "for ever" to the kernel and are passed on unchanged.
uint32_t delay_ms_to_ticks(uint32_t ms) {
    if (ms > 0 && ms < KiroWaitForever - 1)
        return ms + 1;
    return ms;
}

}  // namespace

bool kiro_kernel_is_irq_or_masked() {
    if (__get_IPSR() != 0)
        return true;
    if (!scheduler_started())
        return false;
    return __get_PRIMASK() != 0;
}

bool kiro_kernel_is_running() {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t kiro_kernel_get_tick_frequency() {
    return configTICK_RATE_HZ;
}

uint32_t kiro_get_tick() {
    if (kiro_kernel_is_irq_or_masked())
        return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

uint32_t kiro_ms_to_ticks(uint32_t ms) {
    return ms;
}

void kiro_delay_tick(uint32_t ticks) {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    kiro_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void kiro_delay_ms(uint32_t ms) {
    if (kiro_kernel_is_irq_or_masked() || !kiro_kernel_is_running()) {
        // Millisecond by millisecond, so long waits cannot overflow the microsecond count.
        for (uint32_t elapsed = 0; elapsed < ms; ++elapsed)
            kiro_delay_us(kUsPerMs);
        return;
    }
    kiro_delay_tick(delay_ms_to_ticks(ms));
}

void kiro_delay_us(uint32_t us) {
    kiro_hal_cortex_delay_us(us);
}

int32_t kiro_kernel_lock() {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    switch (xTaskGetSchedulerState()) {
        case taskSCHEDULER_SUSPENDED:
            return 1;
        case taskSCHEDULER_RUNNING:
            vTaskSuspendAll();
            return 0;
        default:
            return KiroStatusError;
    }
}

int32_t kiro_kernel_restore_lock(int32_t lock) {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    const BaseType_t state = xTaskGetSchedulerState();
    if (state != taskSCHEDULER_SUSPENDED && state != taskSCHEDULER_RUNNING)
        return KiroStatusError;

    if (lock == 1) {
        // Restoring "locked" on a locked scheduler changes nothing: the lock state nests by
        // value, so lock, lock, restore(1), restore(0) ends unlocked.
        if (state == taskSCHEDULER_RUNNING)
            vTaskSuspendAll();
        return 1;
    }
    if (lock == 0) {
        if (state == taskSCHEDULER_RUNNING)
            return 0;
        if (xTaskResumeAll() == pdFALSE && !kiro_kernel_is_running())
            return KiroStatusError;
        return 0;
    }
    return KiroStatusError;
}
