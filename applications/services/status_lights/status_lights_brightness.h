#pragma once
// Global brightness of the status light, on a perceptual curve (exponent 2.08): 0.5 turns 255
// into 60, 1.0 leaves every component as it is.
#include <cstdint>

#include "status_lights/status_lights.h"

uint8_t status_lights_scale_component(uint8_t component, float brightness);
// Scales r, g and b; the alpha byte is left as it is.
Color status_lights_apply_brightness(Color color, float brightness);
