/*
 * Models the Cortex-M core peripherals the platform uses over the simulated CPU and the
 * core_peripherals state: NVIC priorities and enables, SCB fault settings, SysTick, DCB trace and
 * the DWT cycle counter. A static object resets all simulated devices during static
 * initialisation. SysTick periods and SystemCoreClockUpdate take the core frequency from the
 * simulated clock tree.
 */
#include "platform/cortex.h"

#include <atomic>

#include "register_access.h"
#include "sim/devices/clock_tree.h"
#include "sim/devices/core_peripherals.h"
#include "sim/devices/devices.h"

using platform::register_read;
using platform::register_write;
using simdev::core_peripherals;

// The boot loader leaves the core at 180 MHz.
uint32_t SystemCoreClock = kSimCpuHz;

void SystemCoreClockUpdate(void) {
    register_read();
    // Reads the clock tree model, so a call after a clock change picks the new frequency up.
    SystemCoreClock = simdev::clock_tree_core_hz();
}

namespace {

// The chip's peripherals come out of reset with the program; the models' static state is
// constant-initialised, so this runs after it whatever the order of initialisation.
struct PowerOn {
    PowerOn() { sim_devices_reset(); }
};
const PowerOn power_on;

uint32_t exception_of(PlatformIrqn irqn) {
    // External interrupt n is exception 16 + n, so IRQ 5 is exception 21. Priority and pending
    // calls use this number, while enable, disable and the enabled query pass the IRQ number
    // itself.
    return static_cast<uint32_t>(16 + irqn);
}

uint8_t encode_priority(uint32_t preemption_priority) {
    // Priority goes into the top PlatformNvicPriorityBits bits of the byte, and
    // platform_nvic_get_priority shifts it back. With 4 bits, priority 5 is stored as 0x50, and
    // priority 17 overflows the byte and reads back as 1.
    return static_cast<uint8_t>(preemption_priority << (8 - PlatformNvicPriorityBits));
}

}  // namespace

void platform_nvic_set_priority(PlatformIrqn irqn, uint32_t preemption_priority) {
    register_write();
    sim_nvic_set_exception_priority(exception_of(irqn), encode_priority(preemption_priority));
}

uint32_t platform_nvic_get_priority(PlatformIrqn irqn) {
    register_read();
    return sim_nvic_get_exception_priority(exception_of(irqn)) >> (8 - PlatformNvicPriorityBits);
}

void platform_nvic_enable_irq(PlatformIrqn irqn) {
    sim_nvic_enable_irq(static_cast<uint32_t>(irqn));
}

void platform_nvic_disable_irq(PlatformIrqn irqn) {
    register_write();
    sim_nvic_disable_irq(static_cast<uint32_t>(irqn));
}

bool platform_nvic_is_irq_enabled(PlatformIrqn irqn) {
    register_read();
    return sim_nvic_is_irq_enabled(static_cast<uint32_t>(irqn));
}

void platform_nvic_clear_pending(PlatformIrqn irqn) {
    register_write();
    sim_nvic_clear_pending(exception_of(irqn));
}

void platform_nvic_set_pending(PlatformIrqn irqn) {
    sim_nvic_set_pending(exception_of(irqn));
}

void platform_memory_barrier(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void platform_vector_table_load(const PlatformVector* table) {
    for (uint32_t exception = 0; exception < PlatformVectorCount; ++exception) {
        // Null entries are skipped, leaving the handler that exception already had.
        if (table[exception] != nullptr) {
            sim_nvic_set_handler(exception, table[exception]);
        }
    }
}

void platform_scb_enable_faults(bool usage, bool bus, bool memory_management) {
    register_write();
    uint32_t& enabled = core_peripherals().enabled_faults;
    // Bits are only added here; this function never clears one.
    if (usage)
        enabled |= PLATFORM_SCB_FAULT_USAGE;
    if (bus)
        enabled |= PLATFORM_SCB_FAULT_BUS;
    if (memory_management)
        enabled |= PLATFORM_SCB_FAULT_MEMORY_MANAGEMENT;
}

uint32_t platform_scb_enabled_faults(void) {
    register_read();
    return core_peripherals().enabled_faults;
}

uint32_t platform_scb_fault_status(void) {
    register_read();
    return core_peripherals().fault_status;
}

uint32_t platform_scb_bus_fault_address(void) {
    register_read();
    return core_peripherals().bus_fault_address;
}

void platform_systick_set_reload(uint32_t reload) {
    register_write();
    // The reload is 24 bits, so higher bits are dropped.
    core_peripherals().systick_reload = reload & 0x00FFFFFFu;
}

uint32_t platform_systick_get_reload(void) {
    register_read();
    return core_peripherals().systick_reload;
}

// The simulated SysTick starts every run of periods afresh, so there is no count to zero.
void platform_systick_clear_current(void) {
    register_write();
}

void platform_systick_start(void) {
    register_write();
    // One period is reload + 1 cycles, turned into nanoseconds at the current core frequency:
    // reload 179,999 at 180 MHz gives 180,000 cycles, which is 1,000,000 ns. The 64-bit product
    // keeps 2^24 cycles times 10^9 from overflowing.
    const uint64_t cycles = static_cast<uint64_t>(core_peripherals().systick_reload) + 1;
    sim_systick_start(cycles * 1'000'000'000ull / simdev::clock_tree_core_hz());
    core_peripherals().systick_running = true;
}

void platform_systick_stop(void) {
    register_write();
    sim_systick_stop();
    core_peripherals().systick_running = false;
}

void platform_dcb_enable_trace_and_monitor(void) {
    register_write();
    core_peripherals().trace_enabled = true;
}

bool platform_dcb_trace_enabled(void) {
    register_read();
    return core_peripherals().trace_enabled;
}

void platform_dwt_enable_cycle_counter(void) {
    register_write();
    core_peripherals().cycle_counter_enabled = true;
}

void platform_dwt_reset_cycle_counter(void) {
    register_write();
    core_peripherals().cycle_counter_base = sim_cpu_cycle_count();
}

// The simulated core's counter never stops; the unit only moves its zero.
uint32_t platform_dwt_cycle_counter(void) {
    register_read();
    // Counts from the last reset, and the return type keeps only the low 32 bits.
    return sim_cpu_cycle_count() - core_peripherals().cycle_counter_base;
}
