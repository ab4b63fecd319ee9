/*
 * Brings the core runtime up before the scheduler and then hands control to it; init and run each
 * first check that they run outside interrupts and before the scheduler has started.
 */
#include "kiro/kiro.h"

#include <FreeRTOS.h>
#include <task.h>

#include "kiro/core/power_on.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"

namespace {

void check_before_scheduler() {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    kiro_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

void kiro_init() {
    check_before_scheduler();
    KiroPowerOnReset::reset_all();
    kiro_thread_init();
    kiro_log_init();
    kiro_record_init();
}

void kiro_run() {
    check_before_scheduler();
    vTaskStartScheduler();
}

void kiro_background() {
    kiro_thread_scrub();
}
