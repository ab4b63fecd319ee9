#pragma once
// Runs a slice of the firmware on the simulated chip in virtual time: the runtime and hardware
// layer as the start-up brings them up, then the given services (started like the launcher does),
// with the host peer in the same process on the virtual wire and the bench's actions at planned
// times:
//
//   device_test::Device device({intercom_row, status_lights_row});
//   device.at(1000, [&] { device.host().send(3, command); });
//   device.run(3000);
//   ... device.led_changes(), device.log() ...
//
// The host side and the bench run in the world; a firmware body (in_firmware) runs in a thread
// "Test" started after the services. One run per test process.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "k40host/sim_peer.h"
#include "sim/cpu.h"
#include "sim/devices/board.h"
#include "kiro/core/thread.h"

namespace device_test {

constexpr uint64_t kMs = 1'000'000;

struct ServiceRow {
    KiroThreadCallback app;
    const char* name;
    const char* appid;
    uint32_t stack_size;
};

extern const ServiceRow kIntercomRow;

class Device {
public:
    explicit Device(std::vector<ServiceRow> services);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    k40host::Link& host() { return peer_.link(); }
    // For plugging the host in later in a run (from an `at` action).
    k40host::SimPeer& peer() { return peer_; }
    // Runs `action` in the world at `at_ms` of simulated time.
    void at(uint64_t at_ms, std::function<void()> action);
    // Runs `body` in the thread "Test" (stack 2048) once the services have been started. Above
    // the services' priority it gets to a record the moment a service creates it.
    void in_firmware(void (*body)(), KiroThreadPriority priority = KiroThreadPriorityNormal);
    // Samples the LED every millisecond from time 0 on.
    void watch_led();

    SimRunResult run(uint64_t until_ms, bool attach_host = true);

    // The LED's colour changes seen by the watch, and the colour at a time.
    const std::vector<simdev::LedSample>& led_changes() const { return led_changes_; }
    simdev::LedColour led_at(uint64_t at_ns) const;
    // Every byte the log received.
    static std::string log();

private:
    k40host::SimPeer peer_;
    std::vector<ServiceRow> services_;
    std::vector<simdev::LedSample> led_changes_;
};

bool same_colour(const simdev::LedColour& a, const simdev::LedColour& b);

}  // namespace device_test
