#pragma once
// The firmware on the simulated chip in virtual time as the device runs it, on the hardware-layer
// rung: the start-up's Init thread starts services of the firmware's own service table through
// the launcher (a chosen few, or every service and start-up hook), the host peer plays the host
// in the same process on the virtual wire, the bench acts at planned times, and the log is both
// captured and sent on the log port. Or the whole firmware, from its own main.
//
//   k40test::Device device({"IntercomSrv", "StatusLightsSrv"});
//   device.at(1000, [&] { device.host().send(3, command); });
//   device.run(3000);
//   ... device.led_changes(), device.log() ...
//
// The host side and the bench run in the world; a firmware body (in_firmware) runs in a thread
// started after the services.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hal_run.h"
#include "k40host/sim_peer.h"
#include "kiro/core/thread.h"
#include "sim/cpu.h"
#include "sim/devices/board.h"

namespace k40test {

constexpr uint64_t kMs = 1'000'000;

class Device {
public:
    // Every service of the table and the start-up hooks, as the device's launcher runs them.
    Device();
    // Only the services of the table with these names, in the table's order; no start-up hooks.
    explicit Device(std::vector<std::string> services);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    k40host::Link& host() { return peer_.link(); }
    // For plugging the host in later in a run (from an `at` action).
    k40host::SimPeer& peer() { return peer_; }
    // Runs `action` in the world at `at_ms` of simulated time.
    void at(uint64_t at_ms, std::function<void()> action);
    // Runs `setup` in main before the scheduler starts, after the hardware layer's early start.
    void in_main(void (*setup)());
    // Runs `body` in the thread `name` once the services have been started. Above the services'
    // priority it gets to a record the moment a service creates it.
    void in_firmware(void (*body)(), KiroThreadPriority priority = KiroThreadPriorityNormal,
                     const char* name = "Test", uint32_t stack_size = 2048);
    // Routes the log to the ULP UART (the log port) as the device's start-up does.
    void log_on_port();
    // Samples the LED every millisecond from time 0 on.
    void watch_led();

    // Runs until `until_ms` of simulated time (the run then stops with kStopTimeLimit) or until
    // firmware or world code stops the core.
    SimRunResult run(uint64_t until_ms, bool attach_host = true);
    // Boots the firmware exactly as the device does (its main, every service of the table) for
    // `run_ms`; the log is then on the log port only.
    SimRunResult run_whole_firmware(uint64_t run_ms);

    // The LED's colour changes seen by the watch, and the colour at a time.
    const std::vector<simdev::LedSample>& led_changes() const { return led_changes_; }
    simdev::LedColour led_at(uint64_t at_ns) const;
    // Every byte the log's handler received (none in a whole-firmware run).
    static std::string log();

private:
    k40host::SimPeer peer_;
    std::vector<std::string> services_;
    bool every_service_;
    std::vector<simdev::LedSample> led_changes_;
};

bool same_colour(const simdev::LedColour& a, const simdev::LedColour& b);

}  // namespace k40test
