#pragma once
// Bring-up of the application core in two steps: before the scheduler exists and right after.

// Cortex, clock variable, DMA controller, pins of the board, then "Init OK". Before the scheduler.
void kiro_hal_init_early();
// Clock tree, random generator, serial control, interrupts, board interrupts, PWM, Mbed TLS glue.
// From the first thread.
void kiro_hal_init();
