#pragma once
// Pins in three domains: high-power (HP, pins 0 to 95), ultra-low-power (ULP, pins 0 to 11) and
// always-on (UULP, pins 0 to 3).
#include <stdint.h>

typedef enum {
    PlatformGpioDomainHp = 0,
    PlatformGpioDomainUlp = 1,
} PlatformGpioDomain;  // the two domains with a GPIO block and 8 pin-interrupt lines

enum : uint32_t {
    PlatformGpioHpPinCount = 96,
    PlatformGpioUlpPinCount = 12,
    PlatformGpioUulpPinCount = 4,
    PlatformGpioInterruptLines = 8,
};

// Interrupt lines: HP line n is chip interrupt 52 + n; all ULP lines share 18; the always-on
// pins share 21. Group interrupts (HP 50 and 51, ULP 19) exist but are never raised here.
enum : uint32_t {
    PlatformGpioHpLine0Irqn = 52,
    PlatformGpioUlpPinIrqn = 18,
    PlatformGpioUulpIrqn = 21,
};

// HP pad register (one per HP pin).
#define PLATFORM_GPIO_PAD_DRIVE_MASK 0x03u
#define PLATFORM_GPIO_PAD_PULL_POS 2u  // 2 bits: 0 none, 1 up, 2 down
#define PLATFORM_GPIO_PAD_PULL_MASK (0x3u << PLATFORM_GPIO_PAD_PULL_POS)
#define PLATFORM_GPIO_PAD_SLEW 0x10u  // high speed
#define PLATFORM_GPIO_PAD_REN 0x20u   // input receiver enabled
#define PLATFORM_GPIO_PULL_NONE 0u
#define PLATFORM_GPIO_PULL_UP 1u
#define PLATFORM_GPIO_PULL_DOWN 2u
uint32_t platform_gpio_hp_pad_read(uint32_t pin);
void platform_gpio_hp_pad_write(uint32_t pin, uint32_t value);

// Pad-selection masks: which pads belong to the application core.
void platform_gpio_pad_select_write(uint32_t bank, uint32_t mask);
uint32_t platform_gpio_pad_select_read(uint32_t bank);

// ULP pads: one receiver-enable bit per pin; speed and pull shared by groups of pins
// (0: pins 0-3, 1: pins 4-7, 2: pins 8-11).
#define PLATFORM_GPIO_ULP_GROUP_SLEW 0x1u
#define PLATFORM_GPIO_ULP_GROUP_PULL_POS 1u
#define PLATFORM_GPIO_ULP_GROUP_PULL_MASK (0x3u << PLATFORM_GPIO_ULP_GROUP_PULL_POS)
uint32_t platform_gpio_ulp_receiver_read(void);
void platform_gpio_ulp_receiver_write(uint32_t mask);
uint32_t platform_gpio_ulp_pad_group_read(uint32_t group);
void platform_gpio_ulp_pad_group_write(uint32_t group, uint32_t value);
// Which ULP function is routed to the ULP pin's high-power pad.
void platform_gpio_ulp_on_hp_write(uint32_t ulp_pin, uint32_t function);
uint32_t platform_gpio_ulp_on_hp_read(uint32_t ulp_pin);

// Pin configuration register of the HP and ULP GPIO blocks.
#define PLATFORM_GPIO_CONFIG_DIRECTION_INPUT 0x01u  // clear: output
#define PLATFORM_GPIO_CONFIG_OUTPUT 0x02u           // output latch
#define PLATFORM_GPIO_CONFIG_MODE_POS 4u            // 4 bits: pin function, 0 is GPIO
#define PLATFORM_GPIO_CONFIG_MODE_MASK (0xFu << PLATFORM_GPIO_CONFIG_MODE_POS)
uint32_t platform_gpio_config_read(PlatformGpioDomain domain, uint32_t pin);
void platform_gpio_config_write(PlatformGpioDomain domain, uint32_t pin, uint32_t value);
// Pin data register: non-zero when the pin is high.
uint32_t platform_gpio_data_read(PlatformGpioDomain domain, uint32_t pin);

// Pin-interrupt line configuration (8 per domain).
#define PLATFORM_GPIO_LINE_PIN_MASK 0xFFu
#define PLATFORM_GPIO_LINE_RISE 0x100u
#define PLATFORM_GPIO_LINE_FALL 0x200u
#define PLATFORM_GPIO_LINE_MASKED 0x400u
uint32_t platform_gpio_line_read(PlatformGpioDomain domain, uint32_t line);
void platform_gpio_line_write(PlatformGpioDomain domain, uint32_t line, uint32_t value);
// One bit per line that saw its edge; write 1s to clear.
uint32_t platform_gpio_line_status_read(PlatformGpioDomain domain);
void platform_gpio_line_status_clear(PlatformGpioDomain domain, uint32_t mask);

// Always-on pin register.
#define PLATFORM_GPIO_UULP_MUX_MASK 0x7u
#define PLATFORM_GPIO_UULP_INPUT_BUFFER 0x8u
#define PLATFORM_GPIO_UULP_OUTPUT_DISABLE 0x10u
#define PLATFORM_GPIO_UULP_OUTPUT 0x20u
uint32_t platform_gpio_uulp_read(uint32_t pin);
void platform_gpio_uulp_write(uint32_t pin, uint32_t value);
// Level of the always-on pins, bit n for pin n.
uint32_t platform_gpio_uulp_input_read(void);
// Always-on pin interrupts: per pin edge enables and mask; status bits 0 to 4 (write 1s to
// clear; bit 4 belongs to a pin this package does not have).
#define PLATFORM_GPIO_UULP_INT_RISE 0x1u
#define PLATFORM_GPIO_UULP_INT_FALL 0x2u
#define PLATFORM_GPIO_UULP_INT_MASKED 0x4u
uint32_t platform_gpio_uulp_int_read(uint32_t pin);
void platform_gpio_uulp_int_write(uint32_t pin, uint32_t value);
uint32_t platform_gpio_uulp_int_status_read(void);
void platform_gpio_uulp_int_status_clear(uint32_t mask);
