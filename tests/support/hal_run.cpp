/*
 * Sets up the hardware layer's runs on top of run_firmware. power_on_devices resets the device
 * models and attaches the log port to an in-memory file. run_hal closes the simulated connections
 * after the run, so the log UART's last bytes reach that file. run_early and run_started power on
 * the devices and then run with hal_options.
 */
#include "hal_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "sim/devices/devices.h"
#include "sim/connections/connections.h"
#include "sim/connections/log_port.h"

namespace k40test {
namespace {

constexpr uint32_t kLogPortBaud = 230400;

// Created on the first power-on and reused by every later run.
int log_port_fd = -1;

// Runs `run` on freshly powered devices, then shuts them down.
SimRunResult on_devices(const std::function<SimRunResult()>& run) {
    power_on_devices();
    const SimRunResult result = run();
    sim_connections_close();
    return result;
}

}  // namespace

void power_on_devices() {
    sim_devices_reset();
    if (log_port_fd < 0)
        log_port_fd = memfd_create("log_port", MFD_CLOEXEC);
    (void)!ftruncate(log_port_fd, 0);
    lseek(log_port_fd, 0, SEEK_SET);
    simdev::log_port_attach(log_port_fd);
}

FirmwareOptions hal_options() {
    FirmwareOptions options;
    options.log_level = KiroLogLevelDebug;
    options.early_start = kiro_hal_init_early;
    return options;
}

SimRunResult run_hal(void (*main)(), const FirmwareOptions& options) {
    const SimRunResult result = run_firmware(main, options);
    sim_connections_close();
    return result;
}

SimRunResult run_early(std::function<void()> body) {
    return on_devices([&] { return run_before_scheduler(std::move(body), hal_options()); });
}

SimRunResult run_started(std::function<void()> body, bool log_on_port) {
    // `body` is taken by reference; the run ends before run_started returns.
    return on_devices([&] {
        return run_in_thread(
            [&body, log_on_port] {
                kiro_hal_init();
                if (log_on_port)
                    route_log_to_port();
                body();
            },
            hal_options());
    });
}

void route_log_to_port() {
    kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, kLogPortBaud);
}

std::string log_port_output() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reads from the start, whatever offset the writes left.
    lseek(log_port_fd, 0, SEEK_SET);
    while ((got = read(log_port_fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

}  // namespace k40test
