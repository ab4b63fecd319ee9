#pragma once
// Microsecond timing on the core's cycle counter.
#include <cstdint>

// Early start: tracing and the debug monitor on, cycle counter on and reset to 0.
void kiro_hal_cortex_init();
// Cycles per microsecond at the current core clock.
uint32_t kiro_hal_cortex_instructions_per_microsecond();

typedef struct {
    uint32_t start;  // cycle count when the timer was taken
    uint32_t value;  // length in cycles
} KiroHalCortexTimer;

// Busy-waits; usable from any context.
void kiro_hal_cortex_delay_us(uint32_t us);
// A timeout whose length in cycles does not fit in 32 bits (about 23.8 s) is a fatal check.
KiroHalCortexTimer kiro_hal_cortex_timer_get(uint32_t timeout_us);
// Survives one wrap of the counter.
bool kiro_hal_cortex_timer_is_expired(KiroHalCortexTimer timer);
