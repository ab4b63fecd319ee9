/*
 * Converts 8-bit HSV to RGB with integer arithmetic only, splitting hue into six sectors of 43
 * steps and interpolating inside each one.
 */
#include "toolbox_k40/hsv.h"

namespace toolbox {

Color color_hsv_to_rgb(ColorHsv hsv) {
    const unsigned v = hsv.v;
    if (hsv.s == 0) {
        return Color{hsv.v, hsv.v, hsv.v};
    }
    const unsigned s = hsv.s;
    const unsigned region = hsv.h / 43U;
    // Scales the position inside the sector to 0..252. For example, h 100 gives region 2 and
    // remainder (100 - 86) * 6 = 84.
    const unsigned remainder = (hsv.h - region * 43U) * 6U;
    const auto p = static_cast<uint8_t>((v * (255U - s)) >> 8);
    const auto q = static_cast<uint8_t>((v * (255U - ((s * remainder) >> 8))) >> 8);
    const auto t = static_cast<uint8_t>((v * (255U - ((s * (255U - remainder)) >> 8))) >> 8);
    const auto value = static_cast<uint8_t>(v);
    switch (region) {
        case 0:
            return Color{value, t, p};
        case 1:
            return Color{q, value, p};
        case 2:
            return Color{p, value, t};
        case 3:
            return Color{p, q, value};
        case 4:
            return Color{t, p, value};
        // Hues from 215 to 255 give region 5, since 215 / 43 and 255 / 43 are both 5.
        default:
            return Color{value, p, q};
    }
}

}  // namespace toolbox
