// A dim hue sweep (saturation 255, value 16) over 256 ticks of 16 ms; the colour is ignored.
// The converter's channels are crossed on the way to the LED (its red drives the LED's blue and
// its blue the LED's red), so the sweep starts at blue, then passes green and red.
#include <cstdint>

#include "toolbox_k40/hsv.h"
#include "status_lights/presets/status_lights_preset.h"

namespace {

typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
    uint8_t a;
} ColorHsv;

struct RainbowGradient {
    Color color;
    ColorHsv hsv;
};

void* rainbow_gradient_alloc(Color color) {
    return new RainbowGradient{color, ColorHsv{0, 255, 16, 0}};
}

void rainbow_gradient_free(void* instance) {
    delete static_cast<RainbowGradient*>(instance);
}

void rainbow_gradient_run(void* instance, Color* color) {
    RainbowGradient* rainbow = static_cast<RainbowGradient*>(instance);
    rainbow->hsv.h++;  // wraps at 256
    const toolbox::Color rgb =
        toolbox::color_hsv_to_rgb({rainbow->hsv.h, rainbow->hsv.s, rainbow->hsv.v});
    *color = Color{.b = rgb.r, .g = rgb.g, .r = rgb.b, .a = 0};
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    .period_ms = 16,
    .alloc = rainbow_gradient_alloc,
    .free = rainbow_gradient_free,
    .run = rainbow_gradient_run,
};
