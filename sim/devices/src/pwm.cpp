/*
 * Keeps the PWM block's channel states and turns three of them into an LED colour. Each
 * channel/pin pair gives a brightness only when the channel runs, has a nonzero period, and its HP
 * GPIO pin is an output set to the PWM pin function.
 */
#include "sim/devices/pwm.h"

#include "sim/devices/gpio.h"

namespace simdev {
namespace {

constexpr uint32_t kPwmPinFunction = 10;

struct Pwm {
    PwmChannel channels[kPwmChannels];
    bool low_side_active_high;
    bool high_side_active_high;
};
constinit Pwm pwm;

PwmChannel spare;  // absorbs accesses to channels the block does not have

uint8_t brightness(uint32_t channel, uint32_t hp_pin) {
    const PwmChannel& state = pwm.channels[channel];
    const PinRef pin{GpioDomain::Hp, hp_pin};
    if (!state.running || state.period == 0 || gpio_function(pin) != kPwmPinFunction ||
        !gpio_is_output(pin)) {
        return 0;
    }
    // Duty over period is scaled to 0..256 with rounding: duty 50 and period 100 give (12800 + 50)
    // / 100 = 128, while duty equal to period gives 256, which is clamped to 255 below.
    const uint64_t level =
        (static_cast<uint64_t>(state.duty) * 256 + state.period / 2) / state.period;
    return static_cast<uint8_t>(level > 255 ? 255 : level);
}

}  // namespace

void pwm_reset() {
    pwm = Pwm{};
}

PwmChannel& pwm_channel(uint32_t channel) {
    // Out-of-range channel numbers get the shared spare, so callers can always write through the
    // returned reference.
    return channel < kPwmChannels ? pwm.channels[channel] : spare;
}

void pwm_set_polarity(bool low_side_active_high, bool high_side_active_high) {
    pwm.low_side_active_high = low_side_active_high;
    pwm.high_side_active_high = high_side_active_high;
}

LedColour pwm_led_colour() {
    return {brightness(0, 7), brightness(2, 11), brightness(3, 15)};
}

}  // namespace simdev
