/*
 * Scales colour components by the brightness raised to the gamma exponent. The result is rounded
 * to the nearest integer and kept within 0..255.
 */
#include "status_lights/status_lights_brightness.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kGamma = 2.08f;

}  // namespace

uint8_t status_lights_scale_component(uint8_t component, float brightness) {
    // Zero stays zero at any brightness.
    if (component == 0) {
        return 0;
    }
    brightness = std::clamp(brightness, 0.0f, 1.0f);
    // Adding 0.5 before truncation rounds the result. For example, 255 × 0.5^2.08 ≈ 60.3; adding
    // 0.5 gives 60.8, which becomes 60.
    const float scaled = static_cast<float>(component) * std::pow(brightness, kGamma) + 0.5f;
    return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

Color status_lights_apply_brightness(Color color, float brightness) {
    color.r = status_lights_scale_component(color.r, brightness);
    color.g = status_lights_scale_component(color.g, brightness);
    color.b = status_lights_scale_component(color.b, brightness);
    return color;
}
