#pragma once
// The core's system peripherals beyond the interrupt controller: fault enables and status,
// debug control, the cycle counter's reset point and SysTick's reload.
#include <cstdint>

namespace simdev {

struct CorePeripherals {
    uint32_t enabled_faults;
    uint32_t fault_status;  // configurable fault status register
    uint32_t bus_fault_address;
    bool trace_enabled;
    bool cycle_counter_enabled;
    uint32_t cycle_counter_base;  // core cycle count at the last reset of the counter
    uint32_t systick_reload;
    bool systick_running;
};

CorePeripherals& core_peripherals();
void core_peripherals_reset();

}  // namespace simdev
