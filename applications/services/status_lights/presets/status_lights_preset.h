#pragma once
// A light pattern: a state made from the colour, advanced once per timer period; each tick
// writes the colour the LED shows until the next one.
#include "status_lights/status_lights.h"

typedef struct {
    int period_ms;  // timer period, at least 1
    void* (*alloc)(Color color);
    void (*free)(void* instance);
    // Advances the state by one tick and writes this tick's colour.
    void (*run)(void* instance, Color* color);
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// By preset value; Off has no entry.
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];
