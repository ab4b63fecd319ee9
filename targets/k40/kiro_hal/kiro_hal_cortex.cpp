/*
 * Measures time with the DWT cycle counter: a timer records the counter and a length in cycles,
 * and expiry compares the counter's unsigned distance from the start.
 */
#include "kiro_hal/kiro_hal_cortex.h"

#include "kiro/core/check.h"
#include "platform/cortex.h"

void kiro_hal_cortex_init() {
    platform_dcb_enable_trace_and_monitor();
    platform_dwt_enable_cycle_counter();
    platform_dwt_reset_cycle_counter();
}

uint32_t kiro_hal_cortex_instructions_per_microsecond() {
    return SystemCoreClock / 1'000'000;
}

KiroHalCortexTimer kiro_hal_cortex_timer_get(uint32_t timeout_us) {
    // Example: 1000 us at 180 MHz is 180,000 cycles.
    const uint64_t cycles =
        static_cast<uint64_t>(timeout_us) * kiro_hal_cortex_instructions_per_microsecond();
    kiro_check(cycles <= UINT32_MAX);
    return {platform_dwt_cycle_counter(), static_cast<uint32_t>(cycles)};
}

bool kiro_hal_cortex_timer_is_expired(KiroHalCortexTimer timer) {
    // Unsigned subtraction: start 0xFFFFFF00 and now 0x100 give 0x200 cycles elapsed.
    return platform_dwt_cycle_counter() - timer.start >= timer.value;
}

void kiro_hal_cortex_delay_us(uint32_t us) {
    const KiroHalCortexTimer timer = kiro_hal_cortex_timer_get(us);
    while (!kiro_hal_cortex_timer_is_expired(timer)) {
    }
}
