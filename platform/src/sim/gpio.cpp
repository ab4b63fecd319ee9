/*
 * Exposes the GPIO registers of the HP, ULP and UULP pad domains by forwarding each call to the
 * simulated GPIO model with the same arguments. Each function first records the access with
 * register_read or register_write. It then leaves all decoding of pins, banks, groups and masks to
 * the model. The only translation done here is of the domain enum, which the config, data and line
 * calls take.
 */
#include "platform/gpio.h"

#include "register_access.h"
#include "sim/devices/gpio.h"

using platform::register_read;
using platform::register_write;
using simdev::GpioDomain;

namespace {

GpioDomain domain_of(PlatformGpioDomain domain) {
    // Any value other than PlatformGpioDomainHp maps to the ULP domain.
    return domain == PlatformGpioDomainHp ? GpioDomain::Hp : GpioDomain::Ulp;
}

}  // namespace

// HP pads are addressed by pin number alone, with no domain argument, unlike the config and data
// calls.
uint32_t platform_gpio_hp_pad_read(uint32_t pin) {
    register_read();
    return simdev::gpio_hp_pad_read(pin);
}

void platform_gpio_hp_pad_write(uint32_t pin, uint32_t value) {
    register_write();
    simdev::gpio_hp_pad_write(pin, value);
}

void platform_gpio_pad_select_write(uint32_t bank, uint32_t mask) {
    register_write();
    simdev::gpio_pad_select_write(bank, mask);
}

uint32_t platform_gpio_pad_select_read(uint32_t bank) {
    register_read();
    return simdev::gpio_pad_select_read(bank);
}

uint32_t platform_gpio_ulp_receiver_read(void) {
    register_read();
    return simdev::gpio_ulp_receiver_read();
}

void platform_gpio_ulp_receiver_write(uint32_t mask) {
    register_write();
    simdev::gpio_ulp_receiver_write(mask);
}

uint32_t platform_gpio_ulp_pad_group_read(uint32_t group) {
    register_read();
    return simdev::gpio_ulp_pad_group_read(group);
}

void platform_gpio_ulp_pad_group_write(uint32_t group, uint32_t value) {
    register_write();
    simdev::gpio_ulp_pad_group_write(group, value);
}

void platform_gpio_ulp_on_hp_write(uint32_t ulp_pin, uint32_t function) {
    register_write();
    // The function number is passed through unchecked, and the model decides what it accepts.
    simdev::gpio_ulp_on_hp_write(ulp_pin, function);
}

uint32_t platform_gpio_ulp_on_hp_read(uint32_t ulp_pin) {
    register_read();
    return simdev::gpio_ulp_on_hp_read(ulp_pin);
}

uint32_t platform_gpio_config_read(PlatformGpioDomain domain, uint32_t pin) {
    register_read();
    return simdev::gpio_config_read(domain_of(domain), pin);
}

void platform_gpio_config_write(PlatformGpioDomain domain, uint32_t pin, uint32_t value) {
    register_write();
    simdev::gpio_config_write(domain_of(domain), pin, value);
}

uint32_t platform_gpio_data_read(PlatformGpioDomain domain, uint32_t pin) {
    register_read();
    return simdev::gpio_data_read(domain_of(domain), pin);
}

uint32_t platform_gpio_line_read(PlatformGpioDomain domain, uint32_t line) {
    register_read();
    return simdev::gpio_line_read(domain_of(domain), line);
}

void platform_gpio_line_write(PlatformGpioDomain domain, uint32_t line, uint32_t value) {
    register_write();
    simdev::gpio_line_write(domain_of(domain), line, value);
}

uint32_t platform_gpio_line_status_read(PlatformGpioDomain domain) {
    register_read();
    // Returns one value for the whole domain rather than one per line.
    return simdev::gpio_line_status_read(domain_of(domain));
}

void platform_gpio_line_status_clear(PlatformGpioDomain domain, uint32_t mask) {
    register_write();
    // The mask is forwarded as is, and the model decides which bits it clears.
    simdev::gpio_line_status_clear(domain_of(domain), mask);
}

uint32_t platform_gpio_uulp_read(uint32_t pin) {
    register_read();
    return simdev::gpio_uulp_read(pin);
}

void platform_gpio_uulp_write(uint32_t pin, uint32_t value) {
    register_write();
    simdev::gpio_uulp_write(pin, value);
}

uint32_t platform_gpio_uulp_input_read(void) {
    register_read();
    // One read covers all UULP inputs, unlike the per-pin platform_gpio_uulp_read.
    return simdev::gpio_uulp_input_read();
}

uint32_t platform_gpio_uulp_int_read(uint32_t pin) {
    register_read();
    return simdev::gpio_uulp_int_read(pin);
}

void platform_gpio_uulp_int_write(uint32_t pin, uint32_t value) {
    register_write();
    simdev::gpio_uulp_int_write(pin, value);
}

uint32_t platform_gpio_uulp_int_status_read(void) {
    register_read();
    return simdev::gpio_uulp_int_status_read();
}

void platform_gpio_uulp_int_status_clear(uint32_t mask) {
    register_write();
    // As with the line status, the mask goes to the model unchanged.
    simdev::gpio_uulp_int_status_clear(mask);
}
