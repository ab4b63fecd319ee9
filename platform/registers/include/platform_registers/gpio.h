#pragma once
// Pins in three domains: high-power (HP, pins 0 to 95), ultra-low-power (ULP, pins 0 to 11) and
// always-on (UULP, pins 0 to 3).
// Register layout, shared by the peripheral library and the device model.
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

// ULP pads: one receiver-enable bit per pin; speed and pull shared by groups of pins
// (0: pins 0-3, 1: pins 4-7, 2: pins 8-11).
#define PLATFORM_GPIO_ULP_GROUP_SLEW 0x1u
#define PLATFORM_GPIO_ULP_GROUP_PULL_POS 1u
#define PLATFORM_GPIO_ULP_GROUP_PULL_MASK (0x3u << PLATFORM_GPIO_ULP_GROUP_PULL_POS)

// Pin configuration register of the HP and ULP GPIO blocks.
#define PLATFORM_GPIO_CONFIG_DIRECTION_INPUT 0x01u  // clear: output
#define PLATFORM_GPIO_CONFIG_OUTPUT 0x02u           // output latch
#define PLATFORM_GPIO_CONFIG_MODE_POS 4u            // 4 bits: pin function, 0 is GPIO
#define PLATFORM_GPIO_CONFIG_MODE_MASK (0xFu << PLATFORM_GPIO_CONFIG_MODE_POS)

// Pin-interrupt line configuration (8 per domain).
#define PLATFORM_GPIO_LINE_PIN_MASK 0xFFu
#define PLATFORM_GPIO_LINE_RISE 0x100u
#define PLATFORM_GPIO_LINE_FALL 0x200u
#define PLATFORM_GPIO_LINE_MASKED 0x400u

// Always-on pin register.
#define PLATFORM_GPIO_UULP_MUX_MASK 0x7u
#define PLATFORM_GPIO_UULP_INPUT_BUFFER 0x8u
#define PLATFORM_GPIO_UULP_OUTPUT_DISABLE 0x10u
#define PLATFORM_GPIO_UULP_OUTPUT 0x20u
// Always-on pin interrupts: per pin edge enables and mask; status bits 0 to 4 (write 1s to
// clear; bit 4 belongs to a pin this package does not have).
#define PLATFORM_GPIO_UULP_INT_RISE 0x1u
#define PLATFORM_GPIO_UULP_INT_FALL 0x2u
#define PLATFORM_GPIO_UULP_INT_MASKED 0x4u
