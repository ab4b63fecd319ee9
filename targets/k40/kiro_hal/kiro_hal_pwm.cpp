/*
 * Drives the RGB light from three channels of the motor-control PWM, leaving channel 1 unused.
 * Init clocks the block and gives each channel its period and a zero duty. Start runs the channels
 * and then hands the pins to them, and stop does the reverse. set_rgb rescales 8-bit colour values
 * to duty counts.
 */
#include "kiro_hal/kiro_hal_pwm.h"

#include "kiro_hal/kiro_hal_bus.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "platform/cortex.h"
#include "platform/pwm.h"

namespace {

constexpr uint32_t kRed = 0;
constexpr uint32_t kGreen = 2;
constexpr uint32_t kBlue = 3;
constexpr uint32_t kChannels[] = {kRed, kGreen, kBlue};
constexpr uint32_t kPwmHz = 3000;

uint32_t period() {
    // Counts per period, recomputed from SystemCoreClock on each call.
    return SystemCoreClock / kPwmHz;
}

// value * period * 256 / 65536 equals value * period / 256, done in 64 bits: with a 30 MHz core
// clock the period is 10000 and duty(128) is 5000, half the period.
uint32_t duty(uint8_t value) {
    return static_cast<uint32_t>((static_cast<uint64_t>(value) * period() * 256) / 65536);
}

}  // namespace

void kiro_hal_pwm_init() {
    // The bus clock is enabled before any PWM register is written.
    kiro_hal_bus_enable(KiroHalBusMCPWM_PCLK);
    platform_pwm_set_output_polarity(true, true);
    for (const uint32_t channel : kChannels) {
        platform_pwm_set_period(channel, period());
        platform_pwm_set_output_mode(channel, 0);
        platform_pwm_set_duty(channel, 0);
        platform_pwm_set_base_timer_mode(channel, 0);
        platform_pwm_set_period_control(channel, 0, 0);
    }
}

void kiro_hal_pwm_start() {
    for (const uint32_t channel : kChannels) {
        platform_pwm_clear_duty_control(channel);
    }
    for (const uint32_t channel : kChannels) {
        platform_pwm_start(channel);
    }
    // Pins switch to the PWM function only after the channels run.
    kiro_hal_gpio_init_ex(&gpio_pwm_red, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_0H);
    kiro_hal_gpio_init_ex(&gpio_pwm_green, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_2H);
    kiro_hal_gpio_init_ex(&gpio_pwm_blue, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10PWM_3H);
}

void kiro_hal_pwm_stop() {
    // Pins go to input first, so the LEDs stop being driven before the channels stop.
    kiro_hal_gpio_init_simple(&gpio_pwm_red, GpioModeInput);
    kiro_hal_gpio_init_simple(&gpio_pwm_green, GpioModeInput);
    kiro_hal_gpio_init_simple(&gpio_pwm_blue, GpioModeInput);
    for (const uint32_t channel : kChannels) {
        platform_pwm_stop(channel);
        platform_pwm_reset_counter(channel);
    }
}

void kiro_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    platform_pwm_set_duty(kRed, duty(red));
    platform_pwm_set_duty(kGreen, duty(green));
    platform_pwm_set_duty(kBlue, duty(blue));
}
