#pragma once
// The status light: one RGB LED on three PWM channels, showing one light pattern (a preset with a
// colour) at a time under a global brightness. The host drives it with 12-byte commands on its
// intercom channel; local services use status_lights_run_preset on the record "status_lights".
#include <cstdint>

// The light's colour: blue, green, red in this order; the alpha byte is ignored by the light.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

static_assert(sizeof(Color) == 4);

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,              // PWM stopped, pins released
    StatusLightsPresetStaticColor = 1,      // the colour, constant
    StatusLightsPresetFade = 2,             // triangle fade, 2.56 s a cycle
    StatusLightsPresetRainbowGradient = 3,  // dim hue sweep, the colour is ignored
    StatusLightsPresetBlink = 4,            // the colour and black, 500 ms each
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef struct StatusLights StatusLights;

// Service entry ("StatusLightsSrv"): builds the service and runs its event loop for ever.
int32_t status_lights_srv(void* context);

// Creates the service in the calling thread, which owns its event loop; publishes the record
// "status_lights".
StatusLights* status_lights_alloc();

// Queues a run-preset command, waiting for room without limit; any thread but the service's own.
// Running the preset that runs already restarts it.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);
