/*
 * Runs bring-up in two phases, calling each subsystem's initializer in a fixed order:
 * kiro_hal_init_early resets serial control, pins and interrupts, installs the vectors and ends
 * with the OS layer; kiro_hal_init programs the clock tree and the rest.
 */
#include "kiro_hal/kiro_hal.h"

#include "kiro_hal/kiro_hal_clock.h"
#include "kiro_hal/kiro_hal_cortex.h"
#include "kiro_hal/kiro_hal_dma.h"
#include "kiro_hal/kiro_hal_gpio.h"
#include "kiro_hal/kiro_hal_interrupt.h"
#include "kiro_hal/kiro_hal_os.h"
#include "kiro_hal/kiro_hal_pwm.h"
#include "kiro_hal/kiro_hal_random.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro_hal/kiro_hal_vectors.h"
#include "platform/cortex.h"
#include "platform/sl_mbedtls.h"

void kiro_hal_init_early() {
    kiro_hal_serial_control_reset();
    kiro_hal_gpio_reset();
    kiro_hal_interrupt_reset();
    kiro_hal_vectors_load();
    kiro_hal_serial_control_keep_early_log();
    kiro_hal_cortex_init();
    // Reads the boot clock into SystemCoreClock; kiro_hal_clock_init later moves to the PLL and
    // refreshes it again.
    SystemCoreClockUpdate();
    kiro_hal_dma_init();
    kiro_hal_resources_init_early();
    kiro_hal_os_init();
}

void kiro_hal_init() {
    kiro_hal_clock_init();
    kiro_hal_random_init();
    kiro_hal_serial_control_init();
    kiro_hal_interrupt_init();
    kiro_hal_resources_init();
    kiro_hal_pwm_init();
    sl_mbedtls_init();
}
