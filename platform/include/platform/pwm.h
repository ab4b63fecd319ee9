#pragma once
// The motor-control PWM block: four channels, each with a period and a duty value counted at
// the core clock.
#include <stdint.h>

enum : uint32_t { PlatformPwmChannelCount = 4, PlatformPwmIrqn = 48 };

void platform_pwm_set_output_polarity(bool low_side_active_high, bool high_side_active_high);
void platform_pwm_set_period(uint32_t channel, uint32_t period);
void platform_pwm_set_output_mode(uint32_t channel, uint32_t mode);
void platform_pwm_set_duty(uint32_t channel, uint32_t duty);
void platform_pwm_set_base_timer_mode(uint32_t channel, uint32_t mode);
// Period interrupt post-scaler and the counter's pre-scaler.
void platform_pwm_set_period_control(uint32_t channel, uint32_t postscale, uint32_t prescale);
// Duty-cycle control bits: immediate update and duty from the channel's own register.
void platform_pwm_clear_duty_control(uint32_t channel);
void platform_pwm_start(uint32_t channel);
void platform_pwm_stop(uint32_t channel);
void platform_pwm_reset_counter(uint32_t channel);
