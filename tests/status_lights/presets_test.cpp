// The light patterns' tick arithmetic, the brightness curve and the limits of host commands, on
// their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "status_lights/presets/status_lights_preset.h"
#include "status_lights/status_lights_brightness.h"
#include "status_lights/status_lights_command.h"

namespace {

// Color's fields are b, g, r, a, so this is full red, opaque.
constexpr Color kRed = {.b = 0, .g = 0, .r = 255, .a = 255};

// A single Color is carried from tick to tick, so fields a preset leaves alone keep the value from
// `start` or from the previous tick. The preset state is allocated with the colour and freed after
// the last tick.
std::vector<Color> ticks(const StatusLightsPresetBase& preset, Color color, int count,
                         Color start = {}) {
    void* state = preset.alloc(color);
    std::vector<Color> shown;
    Color current = start;
    for (int i = 0; i < count; ++i) {
        preset.run(state, &current);
        shown.push_back(current);
    }
    preset.free(state);
    return shown;
}

// The list is indexed by preset enum. Off has no slot object, so a null entry means nothing runs.
TEST(StatusLightsPresets, ListHoldsEachPresetByValueAndNothingForOff) {
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetStaticColor],
              &status_lights_preset_static_color);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetFade], &status_lights_preset_fade);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetRainbowGradient],
              &status_lights_preset_rainbow_gradient);
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetBlink], &status_lights_preset_blink);
    // period_ms is the time between run calls for each preset.
    EXPECT_EQ(status_lights_preset_static_color.period_ms, 1000);
    EXPECT_EQ(status_lights_preset_fade.period_ms, 10);
    EXPECT_EQ(status_lights_preset_rainbow_gradient.period_ms, 16);
    EXPECT_EQ(status_lights_preset_blink.period_ms, 500);
}

TEST(StatusLightsPresets, StaticColorShowsTheColourEveryTick) {
    const Color colour = {.b = 1, .g = 2, .r = 3, .a = 4};
    // Static copies the whole colour, alpha included, on every tick.
    for (const Color& shown : ticks(status_lights_preset_static_color, colour, 3)) {
        EXPECT_EQ(std::memcmp(&shown, &colour, sizeof colour), 0);
    }
}

TEST(StatusLightsPresets, BlinkStartsWithTheColourThenOpaqueBlack) {
    const std::vector<Color> shown = ticks(status_lights_preset_blink, kRed, 4);
    for (size_t i = 0; i < shown.size(); ++i) {
        // Even ticks show the colour and odd ticks show opaque black; Color{0, 0, 0, 255} is b, g,
        // r, a.
        const Color expected = i % 2 == 0 ? kRed : Color{0, 0, 0, 255};
        EXPECT_EQ(std::memcmp(&shown[i], &expected, sizeof expected), 0) << "tick " << i;
    }
}

// The level climbs 1..128, falls 127..0 and starts again at 1; channels below 128 stay dark and
// the alpha byte keeps what was there.
TEST(StatusLightsPresets, FadeFollowsTheTriangleOnBrightChannelsOnly) {
    // Red (255) and green (200) are at least 128 and follow the level, while blue (100) stays at
    // 0. The colour's own alpha of 7 is ignored, and the 42 from `start` survives.
    const Color colour = {.b = 100, .g = 200, .r = 255, .a = 7};
    const std::vector<Color> shown =
        ticks(status_lights_preset_fade, colour, 258, Color{0, 0, 0, 42});
    for (int t = 0; t < 258; ++t) {
        const int phase = t % 256;
        // Worked values: t=0 gives 1, t=127 gives 128, t=128 gives 127, t=255 gives 0, and t=256
        // wraps to phase 0 and gives 1.
        const int level = phase < 128 ? phase + 1 : 255 - phase;
        EXPECT_EQ(shown[t].r, level) << "tick " << t;
        EXPECT_EQ(shown[t].g, level) << "tick " << t;
        EXPECT_EQ(shown[t].b, 0) << "tick " << t;
        EXPECT_EQ(shown[t].a, 42) << "tick " << t;
    }
    EXPECT_EQ(shown[127].r, 128);
    EXPECT_EQ(shown[255].r, 0);
    EXPECT_EQ(shown[256].r, 1);
}

// The sweep is dim and starts at blue: the converter's red drives the LED's blue.
TEST(StatusLightsPresets, RainbowGradientSweepsDimlyFromBlueAndRepeatsAfter256Ticks) {
    // The colour passed in does not set where the sweep starts: tick 0 is blue at 16 even though
    // kRed is given. No channel exceeds 16, and alpha is 0 throughout.
    const std::vector<Color> shown = ticks(status_lights_preset_rainbow_gradient, kRed, 512);
    EXPECT_EQ(shown[0].b, 16);
    EXPECT_EQ(shown[0].r, 0);
    bool saw_green_peak = false, saw_red_peak = false;
    for (int t = 0; t < 256; ++t) {
        EXPECT_LE(shown[t].r, 16);
        EXPECT_LE(shown[t].g, 16);
        EXPECT_LE(shown[t].b, 16);
        EXPECT_EQ(shown[t].a, 0);
        // The sweep has a period of 256 ticks, so tick t must equal tick t+256 byte for byte.
        EXPECT_EQ(std::memcmp(&shown[t], &shown[t + 256], sizeof(Color)), 0) << "tick " << t;
        saw_green_peak |= shown[t].g == 16 && shown[t].r == 0 && shown[t].b == 0;
        saw_red_peak |= shown[t].r == 16 && shown[t].g == 0 && shown[t].b == 0;
    }
    EXPECT_TRUE(saw_green_peak);
    EXPECT_TRUE(saw_red_peak);
    // Green comes before red in the sweep.
    int first_green = -1, first_red = -1;
    // Green's first peak is full green with no blue. Red's first peak is full red with no green.
    for (int t = 0; t < 256; ++t) {
        if (first_green < 0 && shown[t].g == 16 && shown[t].b == 0)
            first_green = t;
        if (first_red < 0 && shown[t].r == 16 && shown[t].g == 0)
            first_red = t;
    }
    EXPECT_LT(first_green, first_red);
}

TEST(StatusLightsBrightness, ScalesComponentsOnTheCurve) {
    struct Case {
        uint8_t component;
        float brightness;
        uint8_t expected;
    };
    // Full scale passes unchanged and 0 stays 0. 255 at 0.5 gives 60 and at 0.25 gives 14. Small
    // values round down (2 gives 0, 3 gives 1 at 0.5). Brightness is clamped, so 2.0 acts as 1 and
    // -1.0 acts as 0.
    const Case cases[] = {
        {255, 0.5f, 60}, {255, 1.0f, 255}, {1, 1.0f, 1},     {128, 1.0f, 128},
        {255, 0.0f, 0},  {0, 1.0f, 0},     {0, 0.5f, 0},     {255, 0.25f, 14},
        {2, 0.5f, 0},    {3, 0.5f, 1},     {255, 2.0f, 255}, {255, -1.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.expected)
            << int(c.component) << " at " << c.brightness;
    }
    // Each of r, g and b is scaled on its own (255 to 60, 20 to 5, 10 to 2), and alpha passes
    // through untouched.
    const Color scaled = status_lights_apply_brightness({.b = 10, .g = 20, .r = 255, .a = 9}, 0.5f);
    EXPECT_EQ(scaled.r, 60);
    EXPECT_EQ(scaled.g, 5);
    EXPECT_EQ(scaled.b, 2);
    EXPECT_EQ(scaled.a, 9);
}

// The payload is 12 zero bytes with the preset in byte 0. Byte 8 is the command id and stays 0,
// which the cases treat as run-preset.
std::vector<uint8_t> run_preset_payload(uint8_t preset) {
    std::vector<uint8_t> payload(12, 0);
    payload[0] = preset;
    payload[3] = 255;
    return payload;
}

// The float's bytes go in first, and the set-brightness id goes in byte 8.
std::vector<uint8_t> brightness_payload(float brightness) {
    std::vector<uint8_t> payload(12, 0);
    std::memcpy(payload.data(), &brightness, sizeof brightness);
    payload[8] = StatusLightsCommandIdSetBrightness;
    return payload;
}

TEST(StatusLightsCommand, HostCommandsOutsideTheLimitsAreRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool valid;
    };
    // Valid preset payloads with only the id byte changed to 2 and 255 must both be rejected.
    std::vector<uint8_t> id_two = run_preset_payload(1);
    id_two[8] = 2;
    std::vector<uint8_t> id_max = run_preset_payload(1);
    id_max[8] = 255;
    // Junk in bytes 6 and 10 is still accepted, so the check does not look at them.
    std::vector<uint8_t> junk_in_unused = run_preset_payload(4);
    junk_in_unused[6] = 0xEE;
    junk_in_unused[10] = 0xEE;
    const float inf = std::numeric_limits<float>::infinity();
    // The length must be exactly 12 and the preset at most 4. Brightness must lie in 0 to 1 with
    // -0 allowed. The next float above 1, a tiny negative, NaN of either sign and both infinities
    // are refused.
    const Case cases[] = {
        {"off", run_preset_payload(0), true},
        {"blink", run_preset_payload(4), true},
        {"unused and padding bytes", junk_in_unused, true},
        {"preset 5", run_preset_payload(5), false},
        {"preset 255", run_preset_payload(255), false},
        {"id 2", id_two, false},
        {"id 255", id_max, false},
        {"short", std::vector<uint8_t>(11, 0), false},
        {"long", std::vector<uint8_t>(13, 0), false},
        {"empty", {}, false},
        {"brightness 0", brightness_payload(0.0f), true},
        {"brightness -0", brightness_payload(-0.0f), true},
        {"brightness 1", brightness_payload(1.0f), true},
        {"brightness 0.5", brightness_payload(0.5f), true},
        {"brightness above 1", brightness_payload(std::nextafter(1.0f, 2.0f)), false},
        {"brightness below 0", brightness_payload(-1e-30f), false},
        {"brightness NaN", brightness_payload(std::numeric_limits<float>::quiet_NaN()), false},
        {"brightness -NaN", brightness_payload(-std::numeric_limits<float>::quiet_NaN()), false},
        {"brightness inf", brightness_payload(inf), false},
        {"brightness -inf", brightness_payload(-inf), false},
    };
    for (const Case& c : cases) {
        const char* rejection = status_lights_command_rejection(c.payload.data(), c.payload.size());
        // On a mismatch the case name and the rejection reason, if any, are printed.
        EXPECT_EQ(rejection == nullptr, c.valid) << c.what << ": " << (rejection ? rejection : "");
    }
}

}  // namespace
