#pragma once
// Every peripheral register access is a point where the simulated core lets the world run;
// reads also cost a little simulated time, so firmware that polls a status bit sees it change
// even when the clock is virtual.
#include "sim/cpu.h"

namespace platform {

constexpr uint64_t kRegisterReadNs = 20;

inline void register_write() {
    sim_cpu_yield_point();
}
inline void register_read() {
    sim_cpu_spin(kRegisterReadNs);
}

}  // namespace platform
