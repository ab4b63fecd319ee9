#pragma once
// The Matter platform layer on the device in virtual time: the link, lwIP, "WifiSrv" and the NVM
// store as the firmware starts them, then a thread "MatterSrv" that initialises the stack, runs
// the test's set-up on it under the stack lock and runs the event loop for the rest of the run.
// A second firmware thread ("Poster") acts from outside the stack at planned times. What the
// loop sees is recorded in fixed arrays (firmware context) and read after the run.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "chip/core/chip_error.h"
#include "chip/device_layer/chip_device_event.h"
#include "device_run.h"

namespace matter_platform_test {

// One thing the loop (or a callback on it) did.
struct Seen {
    uint32_t tick = 0;
    uintptr_t what = 0;  // the test's tag: a work argument, a timer context, an event
    bool on_matter_thread = false;
    bool stack_locked = false;  // IsChipStackLockedByCurrentThread at that moment
};

// Records `what` with the time and the thread's view of the stack lock.
void record(uintptr_t what);
std::vector<Seen> seen();

// Public device-layer events the application handler received, in order.
std::vector<chip::DeviceLayer::ChipDeviceEvent> events();

struct Scenario {
    // On "MatterSrv" after InitChipStack, under the stack lock.
    void (*on_stack)() = nullptr;
    // On "Poster", started with the loop; may wait (kiro_delay_ms) and take the lock.
    void (*poster)() = nullptr;
    bool debug_log = false;
};

class MatterStackRun {
public:
    explicit MatterStackRun(const Scenario& scenario);
    k40test::Device& device() { return device_; }
    void send_wifi_at(uint64_t at_ms, std::span<const uint8_t> request);
    void run(uint64_t until_ms);
    // The result of InitChipStack and the tick at which the set-up ran.
    static CHIP_ERROR init_result();
    static uint32_t set_up_tick();
    // The tick just before InitChipStack.
    static uint32_t init_started_tick();

private:
    k40test::Device device_;
};

}  // namespace matter_platform_test
