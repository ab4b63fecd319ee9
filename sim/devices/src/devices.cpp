#include "sim/devices/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/devices/bench.h"
#include "sim/devices/clock_tree.h"
#include "sim/devices/control.h"
#include "sim/devices/core_peripherals.h"
#include "sim/devices/gpio.h"
#include "sim/devices/log_port.h"
#include "sim/devices/pwm.h"
#include "sim/devices/qei.h"
#include "sim/devices/rng.h"
#include "sim/devices/uart.h"
#include "sim/devices/udma.h"
#include "sim/devices/wire.h"

namespace {

int log_fd = -1;

}  // namespace

void sim_devices_reset() {
    simdev::clock_tree_reset();
    simdev::core_peripherals_reset();
    simdev::gpio_reset();
    simdev::pwm_reset();
    simdev::qei_reset();
    simdev::rng_reset();
    simdev::uart_reset_all();
    simdev::udma_reset();
    simdev::bench_reset();
}

bool sim_devices_configure(const SimDevicesOptions& options, std::string* error) {
    sim_devices_shutdown();
    if (options.log_path.empty()) {
        simdev::log_port_attach(STDOUT_FILENO);
    } else {
        log_fd = open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            *error = "cannot open log file " + options.log_path + ": " + std::strerror(errno);
            return false;
        }
        simdev::log_port_attach(log_fd);
    }
    for (const std::string& name : options.held_buttons) {
        simdev::PinRef pin{};
        if (!simdev::button_pin(name, &pin)) {
            *error = "no button " + name + " to hold (ok, back, start)";
            return false;
        }
        simdev::contact_set(pin, true);
    }
    if (!options.link.empty() && !simdev::wire_open(options.link, error)) {
        return false;
    }
    if (!options.control.empty() && !simdev::control_open(options.control, error)) {
        return false;
    }
    return true;
}

void sim_devices_shutdown() {
    simdev::control_close();
    simdev::wire_close();
    simdev::uart_drain_tx(simdev::UartPort::Ulp);
    simdev::log_port_attach(-1);
    if (log_fd >= 0) {
        close(log_fd);
        log_fd = -1;
    }
}
