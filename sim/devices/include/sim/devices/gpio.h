#pragma once
// The pins of the three domains, electrically: every pin's level is the wired-AND of what the
// chip drives and what the outside world drives, falling back to the pull (a pin nobody drives
// and without pull-down reads high: the board's buttons and the sync line have pull-ups).
// Level changes raise the pin-interrupt lines configured for them.
#include <cstdint>

namespace simdev {

enum class GpioDomain { Hp = 0, Ulp = 1, Uulp = 2 };

// What the outside world does to a pin.
enum class ExternalDrive { None, Low, High };

struct PinRef {
    GpioDomain domain;
    uint32_t pin;
};

void gpio_reset();

// Firmware-side registers (see platform/gpio.h for the layouts).
uint32_t gpio_hp_pad_read(uint32_t pin);
void gpio_hp_pad_write(uint32_t pin, uint32_t value);
void gpio_pad_select_write(uint32_t bank, uint32_t mask);
uint32_t gpio_pad_select_read(uint32_t bank);
uint32_t gpio_ulp_receiver_read();
void gpio_ulp_receiver_write(uint32_t mask);
uint32_t gpio_ulp_pad_group_read(uint32_t group);
void gpio_ulp_pad_group_write(uint32_t group, uint32_t value);
void gpio_ulp_on_hp_write(uint32_t ulp_pin, uint32_t function);
uint32_t gpio_ulp_on_hp_read(uint32_t ulp_pin);
uint32_t gpio_config_read(GpioDomain domain, uint32_t pin);
void gpio_config_write(GpioDomain domain, uint32_t pin, uint32_t value);
uint32_t gpio_data_read(GpioDomain domain, uint32_t pin);
uint32_t gpio_line_read(GpioDomain domain, uint32_t line);
void gpio_line_write(GpioDomain domain, uint32_t line, uint32_t value);
uint32_t gpio_line_status_read(GpioDomain domain);
void gpio_line_status_clear(GpioDomain domain, uint32_t mask);
uint32_t gpio_uulp_read(uint32_t pin);
void gpio_uulp_write(uint32_t pin, uint32_t value);
uint32_t gpio_uulp_input_read();
uint32_t gpio_uulp_int_read(uint32_t pin);
void gpio_uulp_int_write(uint32_t pin, uint32_t value);
uint32_t gpio_uulp_int_status_read();
void gpio_uulp_int_status_clear(uint32_t mask);

// The outside world.
bool gpio_valid(PinRef pin);
void gpio_set_external(PinRef pin, ExternalDrive drive);
ExternalDrive gpio_external(PinRef pin);
// The electrical level.
bool gpio_level(PinRef pin);
// Whether the chip's GPIO function pulls the pin low (open-drain or push-pull low).
bool gpio_chip_drives_low(PinRef pin);
// The pin's multiplexer function (HP and ULP config mode field, UULP mux) and direction.
uint32_t gpio_function(PinRef pin);
bool gpio_is_output(PinRef pin);
// Called whenever what the chip does to `pin` may have changed (one watched pin).
using GpioDriveObserver = void (*)(bool chip_drives_low, void* context);
void gpio_watch_chip_drive(PinRef pin, GpioDriveObserver observer, void* context);

}  // namespace simdev
