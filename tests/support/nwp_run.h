#pragma once
// The hardware-layer rung with the network processor: a blank common flash in memory, the NWP
// model at power-on with the fixed device secret, the NWP booted through the SDK as a station
// before the test's body runs on a firmware thread.
//
//   EXPECT_EQ(k40test::run_with_nwp([] { ... }), SimRunResult::Stopped) << k40test::captured_log();
//
// The SDK's interface hooks are the program's: k40_test_station_hooks gives those of a firmware
// without the network service (the client interface boots the NWP, nothing else is offered).
#include <functional>
#include <string>

#include "hal_run.h"
#include "platform/sl_wifi.h"

namespace k40test {

// What the firmware boots the NWP with as a station.
extern const sl_wifi_device_configuration_t kStationConfiguration;

struct NwpOptions {
    bool boot = true;          // boot the NWP before the body; false leaves it to the body
    bool flash_timing = true;  // false: flash commands take no simulated time
    // A `k40-sim --state` directory whose flash and device secret the run uses (empty: blank
    // flash and the fixed secret).
    std::string state_dir;
};

// From a firmware thread: sl_net_init of the client interface with kStationConfiguration.
sl_status_t boot_nwp();

// Powers the flash and the NWP model as described above, then run_started with boot_nwp (a
// failure fails the test and skips the body) and `body`.
SimRunResult run_with_nwp(std::function<void()> body, const NwpOptions& options = {});

}  // namespace k40test
