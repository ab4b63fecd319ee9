/*
 * Reports whether the simulated CPU runs firmware, and on a crash prints the message and ends the
 * host process at once.
 */
#include "platform/firmware_context.h"

#include <cstdio>
#include <cstdlib>

#include "sim/cpu.h"

bool platform_in_firmware_context(void) {
    return sim_cpu_in_firmware();
}

void platform_host_crash_exit(const char* message) {
    std::fprintf(stderr, "[CRASH] %s\n", message);
    std::_Exit(PLATFORM_CRASH_EXIT_STATUS);
}
