/*
 * Boots a slice of the firmware on the simulated core for a test. The constructor resets the
 * simulated devices, the NWP and the log capture, and switches the clock to virtual time. run()
 * points the file's globals at the device's service rows, attaches the host peer, schedules a stop
 * at until_ms and runs boot on the core. boot brings up the runtime, sends every log line at Debug
 * into a fixed buffer and starts Init. Init starts each service with its app id and then, if
 * in_firmware gave a body, the thread "Test". State passes through file-level globals because the
 * core calls plain functions; in_firmware must come before run.
 */
#include "device_run.h"

#include <array>
#include <cstring>

#include "FreeRTOS.h"
#include "intercom/intercom.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "sim/devices/devices.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"
#include "task.h"

namespace device_test {

const ServiceRow kIntercomRow = {intercom_srv, "IntercomSrv", "intercom", 2048};

namespace {

// Written from firmware context, so it must not allocate.
std::array<char, 512 * 1024> captured;
// Bytes used in captured; once the 512 KiB are full, capture keeps only what still fits and drops
// the rest.
size_t captured_size;

// Points at the running Device's rows only from run() on; init_task reads it on the simulated
// core.
const std::vector<ServiceRow>* services;
void (*firmware_body)();
KiroThreadPriority firmware_priority;

void capture(const uint8_t* data, size_t size, void*) {
    const size_t taken = std::min(size, captured.size() - captured_size);
    std::memcpy(captured.data() + captured_size, data, taken);
    captured_size += taken;
}

int32_t test_thread(void*) {
    firmware_body();
    return 0;
}

// The Init thread as the start-up runs it, with only the services under test.
int32_t init_task(void*) {
    kiro_hal_init();
    for (const ServiceRow& row : *services) {
        KiroThread* thread = kiro_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        kiro_thread_set_appid(thread, row.appid);
        kiro_thread_start(thread);
    }
    if (firmware_body != nullptr) {
        KiroThread* test = kiro_thread_alloc_ex("Test", 2048, test_thread, nullptr);
        kiro_thread_set_priority(test, firmware_priority);
        kiro_thread_start(test);
    }
    kiro_background();
}

void boot(void*) {
    kiro_init();
    kiro_log_add_handler({capture, nullptr});
    kiro_log_set_level(KiroLogLevelDebug);
    kiro_hal_init_early();
    kiro_thread_start(kiro_thread_alloc_ex("Init", 2048, init_task, nullptr));
    kiro_run();
}

void stop_run(void*) {
    sim_cpu_stop(0);
}

}  // namespace

Device::Device(std::vector<ServiceRow> rows) : services_(std::move(rows)) {
    sim_devices_reset();
    simnwp::nwp_reset();
    sim_clock_set_mode(SimClockMode::Virtual);
    captured_size = 0;
    firmware_body = nullptr;
}

Device::~Device() {
    peer_.detach();
    simdev::led_watch(0);
}

void Device::at(uint64_t at_ms, std::function<void()> action) {
    // at_ms is an absolute time and the scheduler gets the time left: at_ms 1500 with the clock at
    // 200 ms schedules the action 1.3e9 ns ahead.
    peer_.scheduler().schedule_in(at_ms * kMs - sim_clock_now_ns(), std::move(action));
}

void Device::in_firmware(void (*body)(), KiroThreadPriority priority) {
    firmware_body = body;
    firmware_priority = priority;
}

void Device::watch_led() {
    simdev::led_watch(kMs);
}

SimRunResult Device::run(uint64_t until_ms, bool attach_host) {
    services = &services_;
    if (attach_host) {
        peer_.attach();
    }
    // The stop is scheduled before the core starts, so a run that reaches until_ms ends with
    // Stopped.
    sim_world_schedule_at(until_ms * kMs, stop_run, nullptr);
    const SimRunResult result = sim_cpu_run(boot, nullptr);
    vTaskResetState();
    // The LED samples are collected only after the core has stopped, so led_changes and led_at see
    // the whole run.
    led_changes_ = simdev::led_watch_take();
    return result;
}

simdev::LedColour Device::led_at(uint64_t at_ns) const {
    simdev::LedColour colour{};
    // Samples are read in order, so the result is the colour of the last sample at or before
    // at_ns, or the default colour before the first sample.
    for (const simdev::LedSample& sample : led_changes_) {
        if (sample.at_ns > at_ns) {
            break;
        }
        colour = sample.colour;
    }
    return colour;
}

std::string Device::log() {
    return std::string(captured.data(), captured_size);
}

bool same_colour(const simdev::LedColour& a, const simdev::LedColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace device_test

// A run ends by stopping (or halting) the simulated core, not by tearing the firmware down: what
// the boot code and the firmware's tasks (fibers) allocated in it is the chip's memory, not a leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:device_test::Device::run\nleak:fiber_main\n";
}
