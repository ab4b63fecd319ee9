#pragma once
// Pins in three domains: high-power (HP, pins 0 to 95), ultra-low-power (ULP, pins 0 to 11) and
// always-on (UULP, pins 0 to 3).
#include <stdint.h>

#include "platform_registers/gpio.h"

uint32_t platform_gpio_hp_pad_read(uint32_t pin);
void platform_gpio_hp_pad_write(uint32_t pin, uint32_t value);

// Pad-selection masks: which pads belong to the application core.
void platform_gpio_pad_select_write(uint32_t bank, uint32_t mask);
uint32_t platform_gpio_pad_select_read(uint32_t bank);

uint32_t platform_gpio_ulp_receiver_read(void);
void platform_gpio_ulp_receiver_write(uint32_t mask);
uint32_t platform_gpio_ulp_pad_group_read(uint32_t group);
void platform_gpio_ulp_pad_group_write(uint32_t group, uint32_t value);
// Which ULP function is routed to the ULP pin's high-power pad.
void platform_gpio_ulp_on_hp_write(uint32_t ulp_pin, uint32_t function);
uint32_t platform_gpio_ulp_on_hp_read(uint32_t ulp_pin);

uint32_t platform_gpio_config_read(PlatformGpioDomain domain, uint32_t pin);
void platform_gpio_config_write(PlatformGpioDomain domain, uint32_t pin, uint32_t value);
// Pin data register: non-zero when the pin is high.
uint32_t platform_gpio_data_read(PlatformGpioDomain domain, uint32_t pin);

uint32_t platform_gpio_line_read(PlatformGpioDomain domain, uint32_t line);
void platform_gpio_line_write(PlatformGpioDomain domain, uint32_t line, uint32_t value);
// One bit per line that saw its edge; write 1s to clear.
uint32_t platform_gpio_line_status_read(PlatformGpioDomain domain);
void platform_gpio_line_status_clear(PlatformGpioDomain domain, uint32_t mask);

uint32_t platform_gpio_uulp_read(uint32_t pin);
void platform_gpio_uulp_write(uint32_t pin, uint32_t value);
// Level of the always-on pins, bit n for pin n.
uint32_t platform_gpio_uulp_input_read(void);
uint32_t platform_gpio_uulp_int_read(uint32_t pin);
void platform_gpio_uulp_int_write(uint32_t pin, uint32_t value);
uint32_t platform_gpio_uulp_int_status_read(void);
void platform_gpio_uulp_int_status_clear(uint32_t mask);
