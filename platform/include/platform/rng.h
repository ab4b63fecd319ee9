#pragma once
// The hardware random generator.
#include <stdint.h>

void platform_rng_start(void);
void platform_rng_stop(void);
// A fresh 32-bit word while the generator runs.
uint32_t platform_rng_read(void);
