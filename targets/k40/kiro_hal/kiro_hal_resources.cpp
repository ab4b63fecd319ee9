/*
 * Defines the board's pin map and brings up the pin side of the chip in two steps.
 * kiro_hal_resources_init_early turns on both GPIO bus clocks, writes the two pad-selection words
 * and sets the eight button and switch pins as inputs. kiro_hal_resources_init then sets the
 * priority of the pin interrupt lines of all three domains and enables them.
 * kiro_hal_resources_init_input_pins can be called again later to give the same eight pins another
 * mode.
 */
#include "kiro_hal/kiro_hal_resources.h"

#include "kiro_hal/kiro_hal_bus.h"
#include "kiro/core/log.h"
#include "platform/cortex.h"
#include "platform/gpio.h"

// Each pin pairs its domain (Hp, Ulp or Uulp) with a number inside that domain, so one number can
// occur in two domains: gpio_ulp_2 is Ulp 2 while gpio_sw_start_pause is Uulp 2.
const GpioPin gpio_u5_irq = {GpioTypeUlp, 1};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_busy = {GpioTypeHp, 50};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};

namespace {

// Pads the application core owns (the rest stay with the network processor).
constexpr uint32_t kPadSelection[2] = {0x3FFDFE, 0xFCE};
// Every GPIO interrupt line set up below gets this same priority.
constexpr uint32_t kPinInterruptPriority = 5;

// Buttons and the mode switch, active low.
const GpioPin* const kInputPins[] = {&gpio_sw_ok,   &gpio_sw_back,    &gpio_sw_start_pause,
                                     &gpio_sw_busy, &gpio_sw_status,  &gpio_sw_off,
                                     &gpio_sw_apps, &gpio_sw_settings};

// The priority is written before the line is enabled, so the line never fires at its previous
// priority.
void enable_pin_interrupt(PlatformIrqn irqn) {
    platform_nvic_set_priority(irqn, kPinInterruptPriority);
    platform_nvic_enable_irq(irqn);
}

}  // namespace

// Enables no interrupt; the pins are only configured here, and kiro_hal_resources_init enables
// their lines afterwards.
void kiro_hal_resources_init_early() {
    kiro_hal_bus_enable(KiroHalBusEGPIO_CLK);
    kiro_hal_bus_enable(KiroHalBusUlpEGPIO_CLK_EN);
    platform_gpio_pad_select_write(0, kPadSelection[0]);
    platform_gpio_pad_select_write(1, kPadSelection[1]);
    kiro_hal_resources_init_input_pins(GpioModeInput);
}

void kiro_hal_resources_init() {
    // The HP lines take consecutive interrupt numbers from PlatformGpioHpLine0Irqn, so adding the
    // loop index gives each line; with N lines, numbers Line0 to Line0+N-1 are enabled.
    for (uint32_t line = 0; line < PlatformGpioInterruptLines; ++line) {
        enable_pin_interrupt(PlatformGpioHpLine0Irqn + line);
    }
    enable_pin_interrupt(PlatformGpioUlpPinIrqn);
    enable_pin_interrupt(PlatformGpioUulpIrqn);
    kiro_log_print_format(KiroLogLevelInfo, "KiroHalResources", "Init OK");
}

// `mode` goes unchanged to every pin; only the pull differs per domain, and the speed is always
// low.
void kiro_hal_resources_init_input_pins(GpioMode mode) {
    for (const GpioPin* pin : kInputPins) {
        // Always-on pads have no pulls; the board pulls those buttons up.
        const GpioPull pull = pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        kiro_hal_gpio_init(pin, mode, pull, GpioSpeedLow);
    }
}
