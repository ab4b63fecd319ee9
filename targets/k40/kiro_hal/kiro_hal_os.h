#pragma once
// The RTOS tick, driven by SysTick every millisecond.

// Logs "Init OK"; part of the early start.
void kiro_hal_os_init();
// Passes the tick to the kernel once its scheduler runs.
void kiro_hal_os_tick();
