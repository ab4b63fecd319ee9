/*
 * Runs the firmware for a Device test on the simulated chip. Device's setters store what the run
 * needs in file-level globals, because device_main and init_thread are plain function pointers
 * with no context of their own. When run_hal boots the core it calls device_main, which boots the
 * runtime, runs the main hook and starts Init. Init then starts the chosen services and the
 * firmware body's thread. Setters must therefore be called before run. After the run, run keeps
 * the LED samples for led_at.
 */
#include "device_run.h"

#include <utility>

#include "firmware_applications_si917/applications.h"
#include "firmware_applications_si917/svc_startup.h"
#include "kiro/core/check.h"
#include "kiro/kiro.h"
#include "kiro_hal/kiro_hal.h"
#include "sim/devices/devices.h"
#include "sim/nwp/nwp.h"
#include "sim/world.h"

int k40_firmware_main();

namespace k40test {
namespace {

// Room in chosen_services: at() throws std::out_of_range if more rows than this match.
constexpr size_t kMaxServices = 16;

// What the Init thread starts, set by Device::run for the run's firmware side.
std::array<ZarvoInternalApplication, kMaxServices> chosen_services;
size_t chosen_count;
bool every_service;
bool log_to_port;
void (*main_setup)();
void (*firmware_body)();
const char* firmware_name;
uint32_t firmware_stack_size;
KiroThreadPriority firmware_priority;

int32_t run_firmware_body(void*) {
    firmware_body();
    return 0;
}

// The Init thread as the start-up runs it, with the services of the run.
int32_t init_thread(void*) {
    kiro_hal_init();
    if (log_to_port)
        route_log_to_port();
    if (every_service)
        zarvo_init_services();
    else
        zarvo_start_services(chosen_services.data(), chosen_count, nullptr, 0);
    // The body's thread is created only once the services above have been started.
    if (firmware_body != nullptr) {
        KiroThread* thread =
            kiro_thread_alloc_ex(firmware_name, firmware_stack_size, run_firmware_body, nullptr);
        kiro_thread_set_priority(thread, firmware_priority);
        kiro_thread_start(thread);
    }
    kiro_background();
}

void device_main() {
    boot_runtime();
    if (main_setup != nullptr)
        main_setup();
    kiro_thread_start(kiro_thread_alloc_ex("Init", 2048, init_thread, nullptr));
    kiro_run();
}

void whole_firmware_main() {
    k40_firmware_main();
}

// The rows of the firmware's table with the given names, in the table's order.
void choose_services(const std::vector<std::string>& names) {
    chosen_count = 0;
    // The table is the outer loop, so rows keep the table's order, not the order of `names`.
    for (size_t i = 0; i < ZARVO_SERVICES_COUNT; ++i) {
        for (const std::string& name : names) {
            if (name == ZARVO_SERVICES[i].name)
                chosen_services.at(chosen_count++) = ZARVO_SERVICES[i];
        }
    }
    // A name that matches no row leaves chosen_count below names.size().
    if (chosen_count != names.size())
        ADD_FAILURE() << "a service name is not in the firmware's service table";
}

}  // namespace

// Every Device clears the main and firmware hooks and the log-port flag, since they are globals
// shared with the previous Device.
Device::Device() : every_service_(true) {
    power_on_devices();
    simnwp::nwp_reset();
    sim_clock_set_mode(SimClockMode::Virtual);
    log_to_port = false;
    main_setup = nullptr;
    firmware_body = nullptr;
}

Device::Device(std::vector<std::string> services) : Device() {
    services_ = std::move(services);
    every_service_ = false;
}

// Sets the LED watch's interval to 0, unlike the kMs of watch_led.
Device::~Device() {
    peer_.detach();
    simdev::led_watch(0);
}

void Device::at(uint64_t at_ms, std::function<void()> action) {
    // Between runs the clock still shows where the last run ended; the next one starts at zero.
    const uint64_t now_ns = sim_cpu_is_running() ? sim_clock_now_ns() : 0;
    // The delay is relative to now: at(1000) called at 400 ms of a running core schedules 600 ms
    // ahead.
    peer_.scheduler().schedule_in(at_ms * kMs - now_ns, std::move(action));
}

void Device::in_main(void (*setup)()) {
    main_setup = setup;
}

void Device::in_firmware(void (*body)(), KiroThreadPriority priority, const char* name,
                         uint32_t stack_size) {
    firmware_body = body;
    firmware_priority = priority;
    firmware_name = name;
    firmware_stack_size = stack_size;
}

void Device::log_on_port() {
    log_to_port = true;
}

void Device::watch_led() {
    simdev::led_watch(kMs);
}

SimRunResult Device::run(uint64_t until_ms, bool attach_host) {
    // init_thread reads these globals, so they are filled before the core starts.
    every_service = every_service_;
    if (!every_service_)
        choose_services(services_);
    if (attach_host)
        peer_.attach();
    FirmwareOptions options = hal_options();
    options.time_limit_ms = until_ms;
    const SimRunResult result = run_hal(device_main, options);
    // Takes this run's samples, which led_at scans.
    led_changes_ = simdev::led_watch_take();
    return result;
}

// Uses default FirmwareOptions: the log at Info, with no early start added here.
SimRunResult Device::run_whole_firmware(uint64_t run_ms) {
    peer_.attach();
    FirmwareOptions options;
    options.time_limit_ms = run_ms;
    return run_hal(whole_firmware_main, options);
}

simdev::LedColour Device::led_at(uint64_t at_ns) const {
    simdev::LedColour colour{};
    for (const simdev::LedSample& sample : led_changes_) {
        // The scan stops at the first later sample, e.g. red at 0 and green at 5 ms give red for 3
        // ms. Before any sample the colour stays value-initialised.
        if (sample.at_ns > at_ns)
            break;
        colour = sample.colour;
    }
    return colour;
}

std::string Device::log() {
    return captured_log();
}

bool same_colour(const simdev::LedColour& a, const simdev::LedColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace k40test
