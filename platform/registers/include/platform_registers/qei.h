#pragma once
// The quadrature encoder block: a 16-bit position counter driven by the phases, and a velocity
// counter that counts phase edges over a measurement window of delta_time x (clock_freq + 1)
// core clock cycles.
// Register layout, shared by the peripheral library and the device model.
#include <stdint.h>

enum : uint32_t { PlatformQeiIrqn = 49 };

#define PLATFORM_QEI_INT_POSITION_RESET 0x1u     // the counter wrapped through 0
#define PLATFORM_QEI_INT_POSITION_MATCH 0x2u     // the counter reached the match value
#define PLATFORM_QEI_INT_VELOCITY_LESS 0x4u      // a window counted fewer edges than the threshold
#define PLATFORM_QEI_INT_VELOCITY_COMPUTED 0x8u  // a measurement window ended
