#pragma once
// Pins of the chip's three domains: configuration, reading, open-drain writing and edge
// interrupts with per-pin callbacks. Board pins are constant objects compared by address.
#include <cstdint>

typedef enum : uint8_t {
    GpioTypeHp = 0,    // high-power domain
    GpioTypeUlp = 1,   // ultra-low-power domain
    GpioTypeUulp = 2,  // always-on domain, pins 0 to 3
} GpioType;

typedef struct {
    GpioType type;
    uint8_t pin;
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

typedef enum : uint8_t {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

// Pin multiplexer value, 0 to 15.
typedef enum : uint8_t {
    GpioAltFnUnused = 0,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn6UART1_TX = 6,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
} GpioAltFn;

// Called in interrupt context; may only signal.
typedef void (*GpioExtiCallback)(void* context);

// No pin has an interrupt callback, as after the chip's reset. Early start.
void kiro_hal_gpio_reset();
// Full configuration, inside a critical section. A null pin is a fatal check.
void kiro_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
void kiro_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void kiro_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Routes a ULP function to the pin's high-power pad; ULP pins only.
void kiro_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);
bool kiro_hal_gpio_read(const GpioPin* gpio);
// false drives the pin low, true releases it.
void kiro_hal_gpio_write_open_drain(const GpioPin* gpio, bool state);
// Takes an interrupt slot of the pin's domain (8 per HP and ULP domain; always-on pins have one
// each); running out of slots is a fatal check.
void kiro_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb,
                                    void* ctx);
// Frees the pin's slot; may be called from the pin's own callback.
void kiro_hal_gpio_remove_int_callback(const GpioPin* gpio);
