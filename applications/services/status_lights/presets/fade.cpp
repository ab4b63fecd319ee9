// Triangle fade over 256 ticks of 10 ms: level 1, 2, ..., 128, 127, ..., 0, then 1 again. A
// channel lights (following the level) only when its component is at least 128.
#include <cstdint>

#include "status_lights/presets/status_lights_preset.h"

namespace {

struct Fade {
    uint8_t tick;
    Color color;
};

constexpr uint8_t kRisingTicks = 128;

uint8_t fade_level(uint8_t tick) {
    return tick < kRisingTicks ? static_cast<uint8_t>(tick + 1) : static_cast<uint8_t>(255 - tick);
}

uint8_t fade_component(uint8_t component, uint8_t level) {
    return static_cast<uint8_t>((component / 128) * level);
}

void* fade_alloc(Color color) {
    return new Fade{0, color};
}

void fade_free(void* instance) {
    delete static_cast<Fade*>(instance);
}

// The alpha byte of `color` is left as it was.
void fade_run(void* instance, Color* color) {
    Fade* fade = static_cast<Fade*>(instance);
    const uint8_t level = fade_level(fade->tick);
    fade->tick++;  // wraps at 256
    color->r = fade_component(fade->color.r, level);
    color->g = fade_component(fade->color.g, level);
    color->b = fade_component(fade->color.b, level);
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_fade = {
    .period_ms = 10,
    .alloc = fade_alloc,
    .free = fade_free,
    .run = fade_run,
};
