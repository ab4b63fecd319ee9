#pragma once
// The motor-control PWM model and the RGB light on channels 0 (red, HP 7), 2 (green, HP 11) and
// 3 (blue, HP 15). A colour is lit only while its channel runs and its pin carries the PWM
// function as an output; its brightness is duty x 256 / period, rounded, at most 255.
#include <cstdint>

namespace simdev {

struct PwmChannel {
    uint32_t period;
    uint32_t duty;
    uint32_t output_mode;
    uint32_t base_timer_mode;
    uint32_t postscale;
    uint32_t prescale;
    bool duty_control;
    bool running;
};

struct LedColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

constexpr uint32_t kPwmChannels = 4;

void pwm_reset();
PwmChannel& pwm_channel(uint32_t channel);
void pwm_set_polarity(bool low_side_active_high, bool high_side_active_high);
LedColour pwm_led_colour();

}  // namespace simdev
