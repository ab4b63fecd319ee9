#pragma once
// The processor core's system peripherals: core clock variable, SysTick, the interrupt
// controller and vector table, fault status, debug control and the cycle counter.
#include <stddef.h>
#include <stdint.h>

// Core clock in Hz, as last computed by SystemCoreClockUpdate().
extern uint32_t SystemCoreClock;
// Recomputes SystemCoreClock from the clock tree's current selection.
void SystemCoreClockUpdate(void);

// Core exceptions as negative interrupt numbers, chip interrupts from 0.
typedef int32_t PlatformIrqn;
enum : int32_t {
    PlatformIrqnMemoryManagement = -12,
    PlatformIrqnBusFault = -11,
    PlatformIrqnUsageFault = -10,
    PlatformIrqnSvCall = -5,
    PlatformIrqnDebugMonitor = -4,
    PlatformIrqnPendSv = -2,
    PlatformIrqnSysTick = -1,
};
// Implemented preemption priority bits; priority p is written as p << (8 - bits).
enum : uint32_t { PlatformNvicPriorityBits = 6 };

void platform_nvic_set_priority(PlatformIrqn irqn, uint32_t preemption_priority);
uint32_t platform_nvic_get_priority(PlatformIrqn irqn);
void platform_nvic_enable_irq(PlatformIrqn irqn);
void platform_nvic_disable_irq(PlatformIrqn irqn);
bool platform_nvic_is_irq_enabled(PlatformIrqn irqn);
void platform_nvic_clear_pending(PlatformIrqn irqn);
void platform_nvic_set_pending(PlatformIrqn irqn);
// Data and instruction barriers: later accesses see earlier writes.
void platform_memory_barrier(void);

// Vector table: handler per exception number (16 + n for chip interrupt n). Loading it stands
// for the reset code pointing the core at the image's table; null entries are not installed.
typedef void (*PlatformVector)(void);
enum : uint32_t { PlatformVectorCount = 16 + 96 };
void platform_vector_table_load(const PlatformVector* table);

// System handler control: enables the configurable fault exceptions.
void platform_scb_enable_faults(bool usage, bool bus, bool memory_management);
uint32_t platform_scb_enabled_faults(void);  // PLATFORM_SCB_FAULT_* bits
#define PLATFORM_SCB_FAULT_MEMORY_MANAGEMENT (1u << 16)
#define PLATFORM_SCB_FAULT_BUS (1u << 17)
#define PLATFORM_SCB_FAULT_USAGE (1u << 18)

// Configurable fault status (the architecture's CFSR layout) and bus fault address.
uint32_t platform_scb_fault_status(void);
uint32_t platform_scb_bus_fault_address(void);
#define PLATFORM_CFSR_IBUSERR (1u << 8)
#define PLATFORM_CFSR_PRECISERR (1u << 9)
#define PLATFORM_CFSR_IMPRECISERR (1u << 10)
#define PLATFORM_CFSR_UNSTKERR (1u << 11)
#define PLATFORM_CFSR_STKERR (1u << 12)
#define PLATFORM_CFSR_LSPERR (1u << 13)
#define PLATFORM_CFSR_BFARVALID (1u << 15)
#define PLATFORM_CFSR_UNDEFINSTR (1u << 16)
#define PLATFORM_CFSR_INVSTATE (1u << 17)
#define PLATFORM_CFSR_INVPC (1u << 18)
#define PLATFORM_CFSR_NOCP (1u << 19)
#define PLATFORM_CFSR_UNALIGNED (1u << 24)
#define PLATFORM_CFSR_DIVBYZERO (1u << 25)

// SysTick: counts reload + 1 core clock cycles per period.
void platform_systick_set_reload(uint32_t reload);
uint32_t platform_systick_get_reload(void);
// Zeroes the current count: the next period starts in full.
void platform_systick_clear_current(void);
// Starts counting with the SysTick exception at the end of every period.
void platform_systick_start(void);
void platform_systick_stop(void);

// Debug exception and monitor control: trace enable and the debug monitor.
void platform_dcb_enable_trace_and_monitor(void);
bool platform_dcb_trace_enabled(void);

// Data watchpoint unit's cycle counter.
void platform_dwt_enable_cycle_counter(void);
void platform_dwt_reset_cycle_counter(void);
uint32_t platform_dwt_cycle_counter(void);
