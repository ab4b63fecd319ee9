// The colour, constant; the slow period only keeps the light refreshed.
#include "status_lights/presets/status_lights_preset.h"

namespace {

struct StaticColor {
    Color color;
};

void* static_color_alloc(Color color) {
    return new StaticColor{color};
}

void static_color_free(void* instance) {
    delete static_cast<StaticColor*>(instance);
}

void static_color_run(void* instance, Color* color) {
    *color = static_cast<StaticColor*>(instance)->color;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_static_color = {
    .period_ms = 1000,
    .alloc = static_color_alloc,
    .free = static_color_free,
    .run = static_color_run,
};
