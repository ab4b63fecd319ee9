/*
 * Sets fields of the simulated PWM channels. Every function here is a write, so each records a
 * register write and none reads state back.
 */
#include "platform/pwm.h"

#include "register_access.h"
#include "sim/devices/pwm.h"

using platform::register_write;
using simdev::pwm_channel;

void platform_pwm_set_output_polarity(bool low_side_active_high, bool high_side_active_high) {
    register_write();
    simdev::pwm_set_polarity(low_side_active_high, high_side_active_high);
}

void platform_pwm_set_period(uint32_t channel, uint32_t period) {
    register_write();
    // Period and duty keep only the low 16 bits, so 0x12345 is stored as 0x2345.
    pwm_channel(channel).period = period & 0xFFFF;
}

void platform_pwm_set_output_mode(uint32_t channel, uint32_t mode) {
    register_write();
    pwm_channel(channel).output_mode = mode;
}

void platform_pwm_set_duty(uint32_t channel, uint32_t duty) {
    register_write();
    pwm_channel(channel).duty = duty & 0xFFFF;
}

void platform_pwm_set_base_timer_mode(uint32_t channel, uint32_t mode) {
    register_write();
    pwm_channel(channel).base_timer_mode = mode;
}

void platform_pwm_set_period_control(uint32_t channel, uint32_t postscale, uint32_t prescale) {
    register_write();
    pwm_channel(channel).postscale = postscale;
    // Both fields change under one recorded write.
    pwm_channel(channel).prescale = prescale;
}

void platform_pwm_clear_duty_control(uint32_t channel) {
    register_write();
    // Only clears duty_control; no function here sets it again.
    pwm_channel(channel).duty_control = false;
}

void platform_pwm_start(uint32_t channel) {
    register_write();
    // Starting and stopping only change running, and the channel's other settings stay as written.
    pwm_channel(channel).running = true;
}

void platform_pwm_stop(uint32_t channel) {
    register_write();
    pwm_channel(channel).running = false;
}

// The model keeps no running count: the duty applies from the next period either way.
void platform_pwm_reset_counter(uint32_t) {
    register_write();
}
