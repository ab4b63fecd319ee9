#pragma once
// The quadrature encoder block: a 16-bit position counter driven by the phases, and a velocity
// counter that counts phase edges over a measurement window of delta_time x (clock_freq + 1)
// core clock cycles.
#include <stdint.h>

enum : uint32_t { PlatformQeiIrqn = 49 };

#define PLATFORM_QEI_INT_POSITION_RESET 0x1u     // the counter wrapped through 0
#define PLATFORM_QEI_INT_POSITION_MATCH 0x2u     // the counter reached the match value
#define PLATFORM_QEI_INT_VELOCITY_LESS 0x4u      // a window counted fewer edges than the threshold
#define PLATFORM_QEI_INT_VELOCITY_COMPUTED 0x8u  // a measurement window ended

void platform_qei_set_encoding_mode(uint32_t mode);  // 0: off, 1: x1 counting
void platform_qei_set_clock_frequency(uint32_t value);
void platform_qei_set_delta_time(uint32_t value);
void platform_qei_set_velocity_threshold(uint32_t value);
void platform_qei_set_position_match(uint32_t value);
uint16_t platform_qei_get_position(void);
void platform_qei_set_position(uint16_t position);
void platform_qei_interrupt_unmask(uint32_t mask);
void platform_qei_interrupt_mask(uint32_t mask);
// Raised conditions, whether masked or not.
uint32_t platform_qei_interrupt_status(void);
void platform_qei_interrupt_ack(uint32_t mask);
void platform_qei_velocity_start(void);
void platform_qei_velocity_stop(void);
