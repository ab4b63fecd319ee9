#pragma once
// The processor core as the runtime sees it: the core registers and instructions that CMSIS-Core
// offers as intrinsics (same names and meanings), and a halt. The runtime reaches the CPU only
// through this header and the kernel's port, so it builds unchanged for the real Cortex-M4.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exception number of the running handler; 0 in thread mode.
uint32_t __get_IPSR(void);

// PRIMASK = 1 masks every interrupt but NMI and HardFault.
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t primask);
void __enable_irq(void);   // PRIMASK = 0
void __disable_irq(void);  // PRIMASK = 1

// BASEPRI != 0 masks interrupts whose priority value is at or above it; 0 masks none.
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basepri);

// Sleeps until an interrupt is taken (or becomes pending while PRIMASK is set).
void __WFI(void);

// Stops the core for good, interrupts as they are (a crash has masked them). A debugger finds
// the reason in the runtime's crash variables.
__attribute__((noreturn)) void platform_core_halt(void);

#ifdef __cplusplus
}
#endif
