// The host's side of the status-lights channel: the commands it builds are the device's layout,
// what k40-host accepts, and the whole path from k40-host to the LED on the bench.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "k40host/lights.h"
#include "sim_process.h"
#include "status_lights/status_lights_command.h"

namespace {

namespace lights = k40host::lights;

// Both commands start zeroed so that padding and unused bytes match under memcmp. lights::Command
// must equal the device struct byte for byte, with {1, 2, 3, 4} landing in b, g, r, a.
TEST(LightsHost, CommandsHaveTheDevicesLayout) {
    StatusLightsCommand expected = {};
    expected.id = StatusLightsCommandIdRunPreset;
    expected.as_run_preset.preset = StatusLightsPresetBlink;
    expected.as_run_preset.color = Color{.b = 1, .g = 2, .r = 3, .a = 4};
    const lights::Command run = lights::run_preset(lights::Preset::Blink, {1, 2, 3, 4});
    EXPECT_EQ(std::memcmp(run.data(), &expected, sizeof expected), 0);

    // Reset to zeros, so no run-preset bytes are left over in the brightness comparison.
    expected = {};
    expected.id = StatusLightsCommandIdSetBrightness;
    expected.as_set_brightness.brightness = 0.25f;
    const lights::Command brightness = lights::set_brightness(0.25f);
    EXPECT_EQ(std::memcmp(brightness.data(), &expected, sizeof expected), 0);
    // A null rejection means the device-side check accepts the host's bytes as they are.
    EXPECT_EQ(status_lights_command_rejection(brightness.data(), brightness.size()), nullptr);
}

TEST(LightsHost, ParsesPresetsColoursAndBrightness) {
    // Preset names are lower-case words. "Blink" with a capital is refused, so matching is
    // case-sensitive.
    EXPECT_EQ(lights::parse_preset("rainbow"), lights::Preset::RainbowGradient);
    EXPECT_EQ(lights::parse_preset("static"), lights::Preset::StaticColor);
    EXPECT_FALSE(lights::parse_preset("Blink"));

    const auto orange = lights::parse_colour("orange");
    ASSERT_TRUE(orange);
    EXPECT_EQ(orange->r, 255);
    EXPECT_EQ(orange->g, 165);
    EXPECT_EQ(orange->b, 0);
    // Hex digits may be in mixed case after '#'. The parsed colour is always fully opaque (alpha
    // 255).
    const auto hex = lights::parse_colour("#12aB9f");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->r, 0x12);
    EXPECT_EQ(hex->g, 0xAB);
    EXPECT_EQ(hex->b, 0x9F);
    EXPECT_EQ(hex->a, 255);
    // Refused: empty input, a bare '#', five or seven digits, a non-hex 'g', and a capitalised
    // colour name.
    for (const char* bad : {"", "#", "12ab9", "12ab9fa", "12ag9f", "Red"}) {
        EXPECT_FALSE(lights::parse_colour(bad)) << bad;
    }

    // Accepted brightness values are the closed range 0 to 1. Out-of-range values, NaN, infinity,
    // trailing junk, empty input and a value that overflows float (1e40) are all refused.
    EXPECT_EQ(lights::parse_brightness("0.5"), 0.5f);
    EXPECT_EQ(lights::parse_brightness("1"), 1.0f);
    EXPECT_EQ(lights::parse_brightness("0"), 0.0f);
    for (const char* bad : {"", "1.5", "-0.1", "nan", "inf", "0.5x", "x", "1e40"}) {
        EXPECT_FALSE(lights::parse_brightness(bad)) << bad;
    }
}

// Each argument set is either out of range, an unknown preset, a missing or extra colour, or a
// missing subcommand. The link path does not exist, and exit status 2 is expected for every case.
TEST(LightsHost, BadUsageIsRefusedBeforeConnecting) {
    const std::string host = K40_HOST;
    for (const char* args : {"lights brightness 1.5", "lights preset sparkle red",
                             "lights preset blink", "lights preset blink red extra", "lights"}) {
        // stderr is discarded so the usage messages do not clutter the test output.
        const std::string command = host + " --link unix:/nonexistent " + args + " 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    }
}

// Runs k40-host with `args` against the simulator, moving the clock until it is done.
std::string run_host(k40test::SimProcess& sim, const std::vector<std::string>& args) {
    // The host runs in real time while the simulator clock only moves when told. The clock is
    // therefore stepped 10 ms at a time, up to 10 s of simulated time, until poll_exit stops
    // returning negative.
    k40test::HostProcess host;
    EXPECT_TRUE(host.start(K40_HOST, sim.link_address(), args));
    for (int step = 0; step < 1000 && host.poll_exit() < 0; ++step) {
        sim.advance(10);
    }
    EXPECT_EQ(host.terminate(), 0);
    return host.output();
}

TEST(LightsHost, CommandsFromK40HostReachTheLed) {
#if defined(K40_SANITIZE)
    // k40-host runs in real time beside a clock the test moves: too slow under the sanitizers.
    GTEST_SKIP() << "real-time host process; covered by the default build";
#endif
    k40test::SimProcess sim;
    ASSERT_TRUE(sim.start(K40_SIM));
    // The simulator gets 100 ms to start before the first host command.
    sim.advance(100);
    // At brightness 0.5 a red component of 255 becomes a PWM value of 60, following the brightness
    // curve tested in presets_test.
    EXPECT_EQ(run_host(sim, {"lights", "brightness", "0.5"}), "lights: command sent\n");
    EXPECT_EQ(run_host(sim, {"lights", "preset", "static", "ff0000"}), "lights: command sent\n");
    sim.advance(20);
    EXPECT_NE(sim.request(R"({"cmd":"pwm_get"})").find(R"("led":{"red":60,"green":0,"blue":0})"),
              std::string::npos);

    // Brightness 1 restores full scale, so blue blinks at 255.
    EXPECT_EQ(run_host(sim, {"lights", "brightness", "1"}), "lights: command sent\n");
    EXPECT_EQ(run_host(sim, {"lights", "preset", "blink", "blue"}), "lights: command sent\n");
    // Sampling every 1 ms over 1200 ms spans more than two 500 ms blink phases. Both the blue and
    // the dark reading must therefore appear.
    sim.request(R"({"cmd":"led_watch","every_ms":1})");
    sim.advance(1200);
    const std::string changes = sim.request(R"({"cmd":"led_changes"})");
    // Blue and dark in turn, 500 ms apart.
    EXPECT_NE(changes.find(R"("red":0,"green":0,"blue":255})"), std::string::npos) << changes;
    EXPECT_NE(changes.find(R"("red":0,"green":0,"blue":0})"), std::string::npos) << changes;
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
