// From reset to a running system: the runtime, the early hardware set-up, the Init thread and
// the scheduler. The Init thread finishes the hardware set-up, moves the log to its UART, starts
// the services and then reaps finished threads for ever.
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "firmware_applications_si917/svc_startup.h"
#include "kiro/core/thread.h"

namespace {

int32_t init_task(void* context) {
    (void)context;
    kiro_hal_init();
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    zarvo_init_services();
    kiro_background();
}

}  // namespace

int main() {
    kiro_init();
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();

    KiroThread* init = kiro_thread_alloc_ex("Init", 2048, init_task, nullptr);
    kiro_thread_start(init);

    kiro_run();
    kiro_crash("Kernel is Dead");
}
