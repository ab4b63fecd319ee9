// The host's side of the input channel: decoding the device's events, and k40-host input watch
// printing what the bench does to a running k40-sim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input.h"
#include "k40host/input.h"
#include "sim_process.h"

namespace {

std::string decoded(const InputCommonEvent& event) {
    uint8_t bytes[sizeof event];
    std::memcpy(bytes, &event, sizeof event);
    const auto decoded = k40host::input::decode(bytes);
    return decoded ? k40host::input::describe(*decoded) : "invalid";
}

TEST(InputHost, DecodesTheDevicesEvents) {
    InputCommonEvent event = {};
    event.device = InputDeviceButton;
    event.button = InputButtonStart;
    event.action = InputActionRelease;
    EXPECT_EQ(decoded(event), "button start release");

    event = {};
    event.device = InputDeviceSwitch;
    event.switch_position = InputSwitchPositionSettings;
    event.padding = 0x5A;  // not meaningful
    EXPECT_EQ(decoded(event), "switch settings");

    event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = -300;
    EXPECT_EQ(decoded(event), "encoder -300");
    event.encoder_delta = 7;
    EXPECT_EQ(decoded(event), "encoder +7");

    const std::vector<std::vector<uint8_t>> invalid = {
        {}, {0, 0, 0}, {0, 0, 0, 0, 0}, {3, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 2}, {1, 0, 5, 0},
    };
    for (const auto& payload : invalid) {
        EXPECT_FALSE(k40host::input::decode(payload)) << payload.size();
    }
}

// Moves the clock until the watch has printed `line` (the host tool runs on the host's clock).
void advance_until_printed(device_test::SimProcess& sim, device_test::HostProcess& watch,
                           const std::string& line) {
    for (int step = 0; step < 500 && watch.output().find(line + "\n") == std::string::npos;
         ++step) {
        sim.advance(10);
    }
}

// Start held from power-up comes first (sent after the sync), then what the bench does.
TEST(InputHost, InputWatchPrintsEventsAsTheyArrive) {
    device_test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM, {"--hold", "start"}));
    sim.request(R"({"cmd":"switch","position":"status"})");
    device_test::HostProcess watch;
    ASSERT_TRUE(watch.start(K40_HOST, sim.link_address(), {"input", "watch"}));
    advance_until_printed(sim, watch, "switch status");
    EXPECT_EQ(watch.output(), "button start press\nswitch status\n");

    sim.request(R"({"cmd":"press","name":"ok","ms":30})");
    sim.advance(100);
    sim.request(R"({"cmd":"switch","position":"apps"})");
    sim.advance(100);
    sim.request(R"({"cmd":"button","name":"start","pressed":false})");
    advance_until_printed(sim, watch, "button start release");
    EXPECT_EQ(watch.output(),
              "button start press\nswitch status\nbutton ok press\nbutton ok release\n"
              "switch apps\nbutton start release\n");
    EXPECT_EQ(watch.terminate(), 0);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
