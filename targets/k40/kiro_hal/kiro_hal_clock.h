#pragma once
// Clock tree: the SoC PLL at 180 MHz feeding the core, SysTick at 1 ms, the interface PLL at
// 160 MHz feeding the QSPI flash clock.

// Any failing step is a fatal check. Logs "Init OK".
void kiro_hal_clock_init();
