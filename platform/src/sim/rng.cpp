/*
 * Passes the firmware's random-number start, stop and read calls to the simulated RNG device, with
 * a register access point before each.
 */
#include "platform/rng.h"

#include "register_access.h"
#include "sim/devices/rng.h"

void platform_rng_start(void) {
    platform::register_write();
    simdev::rng_set_running(true);
}

void platform_rng_stop(void) {
    platform::register_write();
    simdev::rng_set_running(false);
}

uint32_t platform_rng_read(void) {
    platform::register_read();
    return simdev::rng_next();
}
