#pragma once
// The board: its pins and the interrupts of its pin domains.
#include "kiro_hal/kiro_hal_gpio.h"

extern const GpioPin gpio_u5_irq;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_busy;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_cts;
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;

// Early start: GPIO clocks, pads claimed for the application core, input pins as inputs.
void kiro_hal_resources_init_early();
// Pin interrupts of the three domains at priority 5, enabled. Logs "Init OK".
void kiro_hal_resources_init();
// The eight button and switch pins: pull-up on HP and ULP pins, none on always-on pins, low speed.
void kiro_hal_resources_init_input_pins(GpioMode mode);
