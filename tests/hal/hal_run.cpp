/*
 * Boots the runtime and hardware layer on the simulated CPU for each test. It captures every log
 * byte into a fixed buffer and the log UART's line output into an in-memory file. run resets the
 * devices and the port file, switches to virtual time and runs a boot function. run_started's boot
 * starts a thread that finishes start-up, runs the body and stops the CPU; run_early runs the body
 * directly in boot. File-scope statics carry the body and the routing flag into the boot lambdas,
 * which have no captures.
 */
#include "hal_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "sim/connections/connections.h"
#include "sim/devices/devices.h"
#include "sim/connections/log_port.h"
#include "sim/world.h"
#include "kiro/core/thread.h"

namespace {

std::array<char, 256 * 1024> captured;
size_t captured_size;
int port_fd = -1;
void (*test_body)();
bool route_log;

// Once the 256 KiB buffer is full, further bytes are dropped silently, so captured_log shows only
// the start of a longer run.
void capture(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, captured.size() - captured_size);
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

void boot_runtime() {
    kiro_init();
    kiro_log_add_handler({capture, nullptr});
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();
}

int32_t test_thread(void*) {
    kiro_hal_init();
    if (route_log) {
        kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 230400);
    }
    test_body();
    // Ends the run as Stopped. The loop keeps the thread from ever returning.
    sim_cpu_stop(0);
    for (;;)
        kiro_delay_ms(1000);
}

SimRunResult run(void (*boot)(void*), void (*body)()) {
    captured_size = 0;
    test_body = body;
    sim_devices_reset();
    // The memfd is made once and reused; it is truncated and rewound on each run so that
    // log_port_output sees only this run's bytes.
    if (port_fd < 0) {
        port_fd = memfd_create("log_port", MFD_CLOEXEC);
    }
    ftruncate(port_fd, 0);
    lseek(port_fd, 0, SEEK_SET);
    simdev::log_port_attach(port_fd);
    sim_clock_set_mode(SimClockMode::Virtual);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    sim_connections_close();  // as k40-sim does: the log UART sends what it still holds
    return result;
}

}  // namespace

SimRunResult run_early(void (*body)()) {
    return run(
        [](void*) {
            boot_runtime();
            test_body();
        },
        body);
}

SimRunResult run_started(void (*body)(), bool log_on_port) {
    route_log = log_on_port;
    return run(
        [](void*) {
            boot_runtime();
            kiro_thread_start(kiro_thread_alloc_ex("Test", 4096, test_thread, nullptr));
            kiro_run();
        },
        body);
}

std::string captured_log() {
    return std::string(captured.data(), captured_size);
}

std::string log_port_output() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    lseek(port_fd, 0, SEEK_SET);
    while ((got = read(port_fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}
