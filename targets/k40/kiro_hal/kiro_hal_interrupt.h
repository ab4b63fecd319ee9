#pragma once
// Interrupts of the application core.
#include <cstdint>

// Name of an exception (core exceptions 2 to 15, chip interrupt n at 16 + n), or null when the
// number has none.
const char* kiro_hal_interrupt_get_name(uint8_t exception_number);
