// The status-lights service with the intercom link, the host peer on the wire and the LED on the
// bench, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "device_run.h"
#include "intercom/intercom.h"
#include "kiro/core/record.h"
#include "sim/devices/gpio.h"
#include "sim/devices/pwm.h"
#include "status_lights/status_lights.h"
#include "status_lights/status_lights_command.h"

namespace {

using k40test::Device;
using k40test::kMs;
using simdev::LedColour;

// LedColour is red, green, blue, while the command helpers below take b, g, r. So run_preset(…, 0,
// 0, 255) lights kLedRed.
constexpr LedColour kDark = {0, 0, 0};
constexpr LedColour kLedRed = {255, 0, 0};

// Host commands leave once the link is in sync (well before this).
constexpr uint64_t kStartMs = 1000;

// A zeroed command is filled in, and its raw bytes become the channel payload. Alpha is always
// 255.
std::vector<uint8_t> run_preset(StatusLightsPreset preset, uint8_t b, uint8_t g, uint8_t r) {
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = preset;
    command.as_run_preset.color = Color{b, g, r, 255};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&command);
    return {bytes, bytes + sizeof command};
}

// Built the same way: zeroed, id set, and the whole struct copied out as bytes.
std::vector<uint8_t> set_brightness(float brightness) {
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdSetBrightness;
    command.as_set_brightness.brightness = brightness;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&command);
    return {bytes, bytes + sizeof command};
}

class StatusLightsSystem : public testing::Test {
protected:
    // Only the link and the light service run, so nothing else drives the LED.
    Device device{{"IntercomSrv", "StatusLightsSrv"}};

    void SetUp() override { device.watch_led(); }

    // The payload is captured by value, because the lambda runs later, at at_ms, on the host peer.
    void send_at(uint64_t at_ms, std::vector<uint8_t> payload) {
        device.at(at_ms,
                  [this, payload] { device.host().send(IntercomChannelStatusLights, payload); });
    }

    // When the LED first showed `colour` at or after `from_ns`; 0 when never.
    uint64_t first_shown(const LedColour& colour, uint64_t from_ns) const {
        // Changes are in time order, so the first match at or after from_ns is the earliest.
        for (const simdev::LedSample& sample : device.led_changes()) {
            if (sample.at_ns >= from_ns && k40test::same_colour(sample.colour, colour)) {
                return sample.at_ns;
            }
        }
        return 0;
    }

    void expect_led(uint64_t at_ns, const LedColour& expected) const {
        const LedColour shown = device.led_at(at_ns);
        EXPECT_TRUE(k40test::same_colour(shown, expected))
            << "at " << at_ns / 1000 << " us: " << int(shown.red) << "," << int(shown.green) << ","
            << int(shown.blue) << " instead of " << int(expected.red) << "," << int(expected.green)
            << "," << int(expected.blue);
    }
};

TEST_F(StatusLightsSystem, BlinkRedIsRedAtOnceBlackAfter500MsRedAgainAfter1000Ms) {
    send_at(kStartMs, run_preset(StatusLightsPresetBlink, 0, 0, 255));
    ASSERT_EQ(device.run(kStartMs + 1600), SimRunResult::Stopped);

    const uint64_t lit = first_shown(kLedRed, kStartMs * kMs);
    ASSERT_NE(lit, 0u);
    // Later checks sit 5 ms either side of each 500 ms edge measured from lit, for three edges.
    EXPECT_LT(lit, (kStartMs + 5) * kMs) << "a frame takes about 1 ms on the wire";
    expect_led(lit + 495 * kMs, kLedRed);
    expect_led(lit + 505 * kMs, kDark);
    expect_led(lit + 995 * kMs, kDark);
    expect_led(lit + 1005 * kMs, kLedRed);
    expect_led(lit + 1495 * kMs, kLedRed);
    expect_led(lit + 1505 * kMs, kDark);
}

// After Off the PWM pins are inputs again and nothing writes the duty any more; a later Fade
// starts from its first level.
TEST_F(StatusLightsSystem, FadeToOffStopsTheTimerAndReleasesThePinsAndFadeRestartsAtLevelOne) {
    // Fade runs from 1000 ms and Off arrives at 1400. Duty and pin direction are read at 1450,
    // duty again at 1950, and Fade restarts at 2000.
    send_at(kStartMs, run_preset(StatusLightsPresetFade, 0, 0, 255));
    send_at(kStartMs + 400, run_preset(StatusLightsPresetOff, 0, 0, 0));
    uint32_t duty_after_off = 0;
    bool pins_released = false, duty_still = false;
    device.at(kStartMs + 450, [&] {
        duty_after_off = simdev::pwm_channel(0).duty;
        // The three LED PWM pins must all have gone back to inputs after Off.
        pins_released = !simdev::gpio_is_output({simdev::GpioDomain::Hp, 7}) &&
                        !simdev::gpio_is_output({simdev::GpioDomain::Hp, 11}) &&
                        !simdev::gpio_is_output({simdev::GpioDomain::Hp, 15});
    });
    device.at(kStartMs + 950, [&] { duty_still = simdev::pwm_channel(0).duty == duty_after_off; });
    send_at(kStartMs + 1000, run_preset(StatusLightsPresetFade, 0, 0, 255));
    ASSERT_EQ(device.run(kStartMs + 1100), SimRunResult::Stopped);

    EXPECT_TRUE(pins_released);
    EXPECT_TRUE(duty_still) << "the fade timer went on after Off";
    // About 395 ms into the fade the red level has climbed well above 30, with green and blue
    // dark.
    const LedColour fading = device.led_at((kStartMs + 395) * kMs);
    EXPECT_GT(fading.red, 30);
    EXPECT_EQ(fading.green + fading.blue, 0);
    expect_led((kStartMs + 450) * kMs, kDark);
    expect_led((kStartMs + 999) * kMs, kDark);
    // The restart must begin again at level 1 within 5 ms. At 10 ms per step it reads 1 at 0 ms, 2
    // at 10 ms and 3 at 20 ms, so 25 ms in it still reads 3.
    const uint64_t restarted = first_shown(LedColour{1, 0, 0}, (kStartMs + 1000) * kMs);
    ASSERT_NE(restarted, 0u);
    EXPECT_LT(restarted, (kStartMs + 1005) * kMs);
    expect_led(restarted + 25 * kMs, LedColour{3, 0, 0});
}

TEST_F(StatusLightsSystem, BrightnessDarkensAndRestoresAStaticColourAtOnce) {
    send_at(kStartMs, run_preset(StatusLightsPresetStaticColor, 0, 0, 255));
    // Brightness 0 darkens the static red and brightness 1 restores it, each within 5 ms and
    // without resending the preset.
    send_at(kStartMs + 200, set_brightness(0.0f));
    send_at(kStartMs + 400, set_brightness(1.0f));
    ASSERT_EQ(device.run(kStartMs + 600), SimRunResult::Stopped);

    expect_led((kStartMs + 195) * kMs, kLedRed);
    expect_led((kStartMs + 205) * kMs, kDark);
    expect_led((kStartMs + 395) * kMs, kDark);
    expect_led((kStartMs + 405) * kMs, kLedRed);
}

// Brightness 0.5 turns 255 into 60, from the very first tick of the next preset.
TEST_F(StatusLightsSystem, BrightnessSetWithNoPresetIsUsedByTheFirstTick) {
    // Brightness is set before any preset exists. The static colour (r 255, g 255) then shows as
    // 60, 60 at once, with no full-brightness change in between.
    send_at(kStartMs, set_brightness(0.5f));
    send_at(kStartMs + 100, run_preset(StatusLightsPresetStaticColor, 0, 255, 255));
    ASSERT_EQ(device.run(kStartMs + 300), SimRunResult::Stopped);

    const std::vector<simdev::LedSample>& changes = device.led_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(k40test::same_colour(changes[0].colour, kDark));
    EXPECT_TRUE(k40test::same_colour(changes[1].colour, LedColour{60, 60, 0}));
    EXPECT_GE(changes[1].at_ns, (kStartMs + 100) * kMs);
}

TEST_F(StatusLightsSystem, FadeLightsOnlyRedAndGreenFollowingTheLevelUpTo128) {
    // Blue 100 is below 128 and stays dark. Red and green follow the same level, peaking at 128.
    // Stepping every 10 ms over 2.7 s gives more than 256 changes.
    send_at(kStartMs, run_preset(StatusLightsPresetFade, 100, 200, 255));
    ASSERT_EQ(device.run(kStartMs + 2700), SimRunResult::Stopped);

    int peak = 0;
    size_t steps = 0;
    for (const simdev::LedSample& sample : device.led_changes()) {
        EXPECT_EQ(sample.colour.blue, 0);
        EXPECT_EQ(sample.colour.red, sample.colour.green);
        peak = std::max<int>(peak, sample.colour.red);
        steps++;
    }
    EXPECT_EQ(peak, 128);
    EXPECT_GT(steps, 256u) << "the level moves every 10 ms";
}

// Whatever arrives on the channel, only valid commands change the light, and the service keeps
// serving: a valid command after all of it still works.
TEST_F(StatusLightsSystem, InvalidHostPayloadsLeaveTheLightAndTheServiceAlone) {
    // Red shows first, so any change the junk made would show before the final command.
    send_at(kStartMs, run_preset(StatusLightsPresetStaticColor, 0, 0, 255));
    std::vector<std::vector<uint8_t>> junk;
    // The fixed seed makes the junk the same on every run.
    std::mt19937 random(8);
    // Payloads of every length from 0 to a full frame are included, skipping only the valid
    // command size.
    for (size_t size = 0; size <= IntercomFrameDataSize; ++size) {
        if (size == sizeof(StatusLightsCommand))
            continue;
        std::vector<uint8_t> payload(size);
        for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(random());
        junk.push_back(payload);
    }
    for (int i = 0; i < 256; ++i) {  // 12 bytes: ids and presets out of range
        std::vector<uint8_t> payload(12);
        for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(random());
        // The first 128 payloads get ids 2 to 129. The rest get id 0 with preset byte 5 + i % 251:
        // i from 128 to 250 gives 133 to 255, and i from 251 to 255 gives 5 to 9. All are above
        // the last valid preset, 4.
        payload[8] = static_cast<uint8_t>(i < 128 ? 2 + i % 254 : 0);
        if (i >= 128)
            payload[0] = static_cast<uint8_t>(5 + i % 251);
        junk.push_back(payload);
    }
    const uint32_t bad_floats[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0x7F800000, 0xFF800000,
                                   0x3F800001, 0xBF800000, 0x80000001, 0x40000000};
    // Each bit pattern is copied into a float and sent as a brightness command, and every one must
    // be dropped.
    for (uint32_t bits : bad_floats) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        junk.push_back(set_brightness(value));
    }
    device.at(kStartMs + 100, [this, junk] {
        for (const auto& payload : junk) {
            if (payload.empty()) {
                device.host().send(IntercomChannelStatusLights, {});
            } else {
                device.host().send(IntercomChannelStatusLights, payload);
            }
        }
    });
    // About 1 ms per frame on the wire: the junk is through well before this.
    send_at(kStartMs + 3000, run_preset(StatusLightsPresetStaticColor, 255, 0, 0));
    ASSERT_EQ(device.run(kStartMs + 3100), SimRunResult::Stopped);

    // Red is still showing at 2999 ms, so the junk left the light alone.
    expect_led((kStartMs + 2999) * kMs, kLedRed);
    // Dark, red, then blue from the last command: nothing in between.
    ASSERT_EQ(device.led_changes().size(), 3u);
    EXPECT_GE(device.led_changes()[2].at_ns, (kStartMs + 3000) * kMs) << "junk changed the light";
    expect_led((kStartMs + 3010) * kMs, LedColour{0, 0, 255});
    // Each occurrence of the drop message is counted. The count must equal the number of junk
    // payloads, so each payload is logged as dropped exactly once.
    const std::string log = Device::log();
    size_t dropped = 0;
    for (size_t at = log.find("Dropped host command"); at != std::string::npos;
         at = log.find("Dropped host command", at + 1)) {
        dropped++;
    }
    EXPECT_EQ(dropped, junk.size()) << "every payload arrived and was turned down";
    // Specific reasons are checked for the empty payload and for a 12-byte brightness out of
    // range.
    EXPECT_NE(Device::log().find("Dropped host command (0 bytes): wrong length"),
              std::string::npos);
    EXPECT_NE(Device::log().find("Dropped host command (12 bytes): brightness out of range"),
              std::string::npos);
}

// Local services reach the light through the record.
TEST_F(StatusLightsSystem, LocalCallersRunPresetsThroughTheRecord) {
    device.in_firmware([] {
        auto* lights = static_cast<StatusLights*>(kiro_record_open("status_lights"));
        // The Color argument order is b 0, g 0xA5, r 0xFF, so the bench shows 255, 165, 0.
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0, 0xA5, 0xFF, 0xFF});
        kiro_record_close("status_lights");
    });
    ASSERT_EQ(device.run(100, false), SimRunResult::Stopped);
    expect_led(99 * kMs, LedColour{255, 165, 0});
}

TEST_F(StatusLightsSystem, LocalPresetAboveBlinkIsAFatalCheck) {
    device.in_firmware([] {
        auto* lights = static_cast<StatusLights*>(kiro_record_open("status_lights"));
        // StatusLightsPresetsCount is one past the last preset. The call's check halts the
        // firmware, and the run reports Halted.
        status_lights_run_preset(lights, StatusLightsPresetsCount, Color{});
    });
    EXPECT_EQ(device.run(100, false), SimRunResult::Halted);
}

}  // namespace
