/*
 * Drives one simulated device run for the Matter platform tests. The constructor resets the shared
 * records, installs one open access point and schedules matter_srv as the firmware thread
 * "MatterSrv". That thread starts network and NVM, initialises the stack, registers on_event, runs
 * the set-up under the stack lock, optionally starts "Poster" and then enters the event loop.
 * record() and on_event fill fixed arrays from firmware context, and seen(), events() and the tick
 * accessors read them back after run().
 */
#include "matter_stack_run.h"

#include <gtest/gtest.h>

#include "chip/device_layer/platform_manager.h"
#include "k40host/wifi.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"
#include "kiro/core/thread.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "sim/nwp/nwp_world.h"

namespace matter_platform_test {
namespace {

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;

// State shared between the firmware threads and the test. Entries past an array's size are
// dropped, so seen() and events() return at most 128 and 64 entries.
std::array<Seen, 128> seen_list;
size_t seen_count;
std::array<ChipDeviceEvent, 64> event_list;
size_t event_count;

Scenario scenario;
KiroThread* matter_thread;
// Holds CHIP_ERROR_INTERNAL until matter_srv stores InitChipStack's result, so a run that never
// reaches init fails the check in run().
CHIP_ERROR init_error;
// Taken after the lock is acquired, so it is the tick at which on_stack ran.
uint32_t set_up_at;
uint32_t init_started_at;

void on_event(const ChipDeviceEvent* event, intptr_t) {
    if (event_count < event_list.size())
        event_list[event_count++] = *event;
}

int32_t poster_body(void*) {
    scenario.poster();
    return 0;
}

void matter_srv() {
    matter_thread = kiro_thread_get_current();
    if (scenario.debug_log)
        kiro_log_set_level(KiroLogLevelDebug);
    network_on_system_start();
    nvm_on_system_start();
    init_started_at = kiro_get_tick();
    init_error = PlatformMgr().InitChipStack();
    // On failure nothing else starts: no handler, no set-up, no poster and no event loop, and
    // set_up_at is not written.
    if (init_error != CHIP_NO_ERROR)
        return;
    PlatformMgr().LockChipStack();
    set_up_at = kiro_get_tick();
    (void)PlatformMgr().AddEventHandler(on_event);
    if (scenario.on_stack != nullptr)
        scenario.on_stack();
    PlatformMgr().UnlockChipStack();
    // Poster starts only after the lock is released, so it can take the lock without waiting for
    // the set-up to finish.
    if (scenario.poster != nullptr) {
        KiroThread* poster = kiro_thread_alloc_ex("Poster", 4096, poster_body, nullptr);
        kiro_thread_start(poster);
    }
    PlatformMgr().RunEventLoop();
}

simnwp::AccessPoint open_access_point() {
    simnwp::AccessPoint ap;
    ap.ssid = "Cafe";
    ap.bssid = {0x02, 0x57, 0x4C, 0x00, 0x01, 0x01};
    ap.channel = 6;
    ap.rssi = -50;
    ap.security = simnwp::Security::Open;
    return ap;
}

}  // namespace

// Callable from any thread. The flags compare the caller with the thread that ran matter_srv and
// report its lock state at that moment.
void record(uintptr_t what) {
    if (seen_count < seen_list.size()) {
        seen_list[seen_count++] = {kiro_get_tick(), what,
                                   kiro_thread_get_current() == matter_thread,
                                   PlatformMgr().IsChipStackLockedByCurrentThread()};
    }
}

std::vector<Seen> seen() {
    return {seen_list.begin(), seen_list.begin() + seen_count};
}

std::vector<ChipDeviceEvent> events() {
    return {event_list.begin(), event_list.begin() + event_count};
}

MatterStackRun::MatterStackRun(const Scenario& run_scenario) : device_({"IntercomSrv", "WifiSrv"}) {
    scenario = run_scenario;
    seen_count = 0;
    event_count = 0;
    init_error = CHIP_ERROR_INTERNAL;
    // Replaces the simulated world with a single open network, so each run starts from the same
    // Wi-Fi surroundings.
    simnwp::nwp_world_replace({open_access_point()});
    device_.in_firmware(matter_srv, KiroThreadPriorityNormal, "MatterSrv", 8192);
}

void MatterStackRun::send_wifi_at(uint64_t at_ms, std::span<const uint8_t> request) {
    std::vector<uint8_t> bytes(request.begin(), request.end());
    // The bytes are copied into the lambda because the span may not outlive this call. The send
    // happens at at_ms of virtual time.
    device_.at(at_ms, [this, bytes] { device_.host().send(k40host::wifi::kWifiChannel, bytes); });
}

void MatterStackRun::run(uint64_t until_ms) {
    EXPECT_EQ(device_.run(until_ms), SimRunResult::Stopped) << k40test::Device::log();
    EXPECT_EQ(init_error, CHIP_NO_ERROR) << init_error.Format() << k40test::Device::log();
}

CHIP_ERROR MatterStackRun::init_result() {
    return init_error;
}

uint32_t MatterStackRun::set_up_tick() {
    return set_up_at;
}

}  // namespace matter_platform_test

namespace matter_platform_test {
uint32_t MatterStackRun::init_started_tick() {
    return init_started_at;
}
}  // namespace matter_platform_test
