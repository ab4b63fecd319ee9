#pragma once
// Three-channel 3 kHz PWM driving the RGB status light (red, green, blue on channels 0, 2, 3).
#include <cstdint>

void kiro_hal_pwm_init();
void kiro_hal_pwm_start();
// Releases the pins so the LEDs are not driven, stops and resets the channels.
void kiro_hal_pwm_stop();
// value/256 of the period per colour: 0 is off, 255 is 255/256 on.
void kiro_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);
