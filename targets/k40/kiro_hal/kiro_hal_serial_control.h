#pragma once
// Ownership of the serial ports, one owner at a time, and the port the log goes to. Changes are
// serialised by the "SerialControlDriver" thread.
#include <cstdint>

#include "kiro_hal/kiro_hal_serial.h"

// As the chip's reset leaves it: no serial control yet, every port unowned. First thing of the
// early start, so that a simulated chip may boot again in the same process.
void kiro_hal_serial_control_reset();
// Next in the early start: keeps what is logged before a log port exists (up to 4 KiB)
// and hands it to the first log port the start-up chooses, so the boot's lines are not lost.
// A crash before that choice sends them, and its report after them, on the ULP UART at 230400
// baud, where the start-up would have put the log.
void kiro_hal_serial_control_keep_early_log();
// Once, from the hardware start-up; a second call is a fatal check.
void kiro_hal_serial_control_init();
// The handle, now in use, or null when the port is owned already. The owner initialises it.
KiroHalSerialHandle* kiro_hal_serial_control_acquire(KiroHalSerialId id);
// Deinitialises the port and frees it; if it is the log port, the log comes back to it.
void kiro_hal_serial_control_release(KiroHalSerialHandle* handle);
bool kiro_hal_serial_control_is_busy(KiroHalSerialId id);
// Chooses the log port (KiroHalSerialIdMax: no log output) at 9600 to 4 000 000 baud. Does
// nothing before kiro_hal_serial_control_init.
void kiro_hal_serial_control_set_logging_config(KiroHalSerialId id, uint32_t baud_rate);
