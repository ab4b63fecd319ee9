#pragma once
// The quadrature encoder block: a 16-bit position counter driven by the phases, and a velocity
// counter that counts phase edges over a measurement window of delta_time x (clock_freq + 1)
// core clock cycles.
#include <stdint.h>

#include "platform_registers/qei.h"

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
