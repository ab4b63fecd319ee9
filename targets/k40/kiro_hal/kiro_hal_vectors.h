#pragma once
// The image's vector table and the handlers of exceptions no driver owns: the faults and the
// chip interrupts this firmware never uses.

// Points the core at the table; first thing of the early start (the reset code's job on the
// chip, where the table is in flash). SVCall and PendSV stay the kernel port's.
void kiro_hal_vectors_load();

extern "C" {
void NMI_Handler();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
}
