// The colour and black alternately, the colour first.
#include "status_lights/presets/status_lights_preset.h"

namespace {

struct Blink {
    Color color;
    bool is_on;
};

void* blink_alloc(Color color) {
    // is_on starts false, so the first tick shows the colour.
    return new Blink{color, false};
}

void blink_free(void* instance) {
    delete static_cast<Blink*>(instance);
}

void blink_run(void* instance, Color* color) {
    Blink* blink = static_cast<Blink*>(instance);
    *color = blink->is_on ? Color{0, 0, 0, 255} : blink->color;
    // is_on records that the colour was just shown, so black follows. At 500 ms per tick, one
    // on/off cycle takes 1000 ms.
    blink->is_on = !blink->is_on;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_blink = {
    .period_ms = 500,
    .alloc = blink_alloc,
    .free = blink_free,
    .run = blink_run,
};
