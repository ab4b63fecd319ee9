#pragma once
// Integer HSV to RGB conversion.
//
// The status lights have their own Color and ColorHsv with an alpha byte and another channel
// order; these live in a namespace so both can be used side by side.
#include <cstdint>

namespace toolbox {

struct Color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

struct ColorHsv {
    uint8_t h;
    uint8_t s;
    uint8_t v;
};

// Hue in 256 steps, six regions of 43 steps each.
Color color_hsv_to_rgb(ColorHsv hsv);

}  // namespace toolbox
