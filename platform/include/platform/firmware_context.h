#pragma once
// On the device every instruction the core runs is firmware. In the simulated program the
// simulator's own code (device models, a test framework, host libraries) shares the process and
// the C library with the firmware; the few runtime paths that such host code can reach too (the
// fatal checks, and the simulator's allocator and standard I/O routing) ask this hook. The
// simulator backend answers from its core; a hardware backend always says "firmware".
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exit status of the simulated program when the firmware crashed and the core halted, and of
// host code that hit a fatal check (there is no core to halt for it).
enum { PLATFORM_CRASH_EXIT_STATUS = 3 };

// True while firmware runs: a task, an interrupt handler or main on the core.
bool platform_in_firmware_context(void);

// Ends the process after host code hit a fatal check: `message` on the error output, then
// PLATFORM_CRASH_EXIT_STATUS. Never called on the device.
__attribute__((noreturn)) void platform_host_crash_exit(const char* message);

#ifdef __cplusplus
}
#endif
