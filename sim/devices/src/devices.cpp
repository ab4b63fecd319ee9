/*
 * Returns the device models to their power-on state, one reset after another.
 */
#include "sim/devices/devices.h"

#include "sim/devices/board.h"
#include "sim/devices/clock_tree.h"
#include "sim/devices/core_peripherals.h"
#include "sim/devices/gpio.h"
#include "sim/devices/pwm.h"
#include "sim/devices/qei.h"
#include "sim/devices/rng.h"
#include "sim/devices/uart.h"
#include "sim/devices/udma.h"

void sim_devices_reset() {
    simdev::clock_tree_reset();
    simdev::core_peripherals_reset();
    simdev::gpio_reset();
    simdev::pwm_reset();
    simdev::qei_reset();
    simdev::rng_reset();
    simdev::uart_reset_all();
    simdev::udma_reset();
    // Runs last. gpio_reset has already cleared the external drives, and this cancels the contact
    // moves and the LED watch still scheduled.
    simdev::board_reset();
}
