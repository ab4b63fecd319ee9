#pragma once
// The chip's hardware random generator.
#include <cstdint>

// Enables the generator's bus clock.
void kiro_hal_random_init();
// Fills `len` bytes, 4 per 32-bit word read from the generator.
void kiro_hal_random_fill_buf(uint8_t* buf, uint32_t len);
