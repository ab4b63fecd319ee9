// The device clock on the kernel tick (1000 Hz): monotonic time since boot, and real time kept as
// an offset from it once set.
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"

namespace chip::System::Clock {

// Sets real time to 2000-01-01 00:00:00 UTC (the start of the Matter epoch) at boot, so that it
// reads as that date plus the uptime until a controller sets it.
CHIP_ERROR InitClock_RealTime();

// Ticks since boot: the tick counter's overflow count in the high word, the count in the low one.
uint64_t get_ticks_since_boot();

}  // namespace chip::System::Clock
