/*
 * Models the registers of the three GPIO domains in one static Gpio record and works out each
 * pin's level from the chip's drive, the outside drive and the pull. Register writes that can
 * change a level call settle. settle recomputes the level and tells the single watched-pin
 * observer when the chip's low drive changes. On a real level change with the receiver enabled, it
 * sets status bits and raises IRQs for the matching edge settings. Reads of out-of-range pins, or
 * of registers a domain lacks, return 0. gpio_reset restores the power-on registers but keeps the
 * observer registration.
 */
#include "sim/devices/gpio.h"

#include "platform_registers/gpio.h"
#include "sim/devices/irq.h"

namespace simdev {
namespace {

constexpr uint32_t kHpPins = PlatformGpioHpPinCount;
constexpr uint32_t kUlpPins = PlatformGpioUlpPinCount;
constexpr uint32_t kUulpPins = PlatformGpioUulpPinCount;
constexpr uint32_t kLines = PlatformGpioInterruptLines;
// ULP pads share pull settings in groups; ulp_group_of maps pins to them.
constexpr uint32_t kUlpGroups = 3;

// Both blocks are sized by the HP pin count, and the ULP block uses only its first kUlpPins
// entries.
struct Block {  // an HP or ULP GPIO block
    uint32_t config[kHpPins];
    uint32_t line[kLines];
    // One bit per interrupt line, set on a matching edge even while the line is masked.
    uint32_t line_status;
};

struct Gpio {
    uint32_t hp_pad[kHpPins];
    uint32_t pad_select[2];
    uint32_t ulp_receiver;
    uint32_t ulp_group[kUlpGroups];
    uint32_t ulp_on_hp[kUlpPins];
    Block block[2];
    uint32_t uulp[kUulpPins];
    uint32_t uulp_int[kUulpPins];
    uint32_t uulp_status;
    // Rows indexed by domain and sized by the HP pin count; only the first pin_count(domain)
    // entries of each row are used.
    ExternalDrive external[3][kHpPins];
    // Last settled level, kept whether or not the receiver is enabled.
    bool level[3][kHpPins];
    PinRef watched;
    GpioDriveObserver observer;
    void* observer_context;
    // Last chip-drives-low state passed to the observer, so it is called only on a change.
    bool watched_low;
};
constinit Gpio gpio;

uint32_t pin_count(GpioDomain domain) {
    switch (domain) {
        case GpioDomain::Hp:
            return kHpPins;
        case GpioDomain::Ulp:
            return kUlpPins;
        case GpioDomain::Uulp:
            return kUulpPins;
    }
    // Unreachable for valid enum values. It makes in_range false for any other value.
    return 0;
}

int index(GpioDomain domain) {
    return static_cast<int>(domain);
}

uint32_t ulp_group_of(uint32_t pin) {
    // Pins 0 to 3 go to group 0, 4 to 7 to group 1, every higher pin to group 2; for example, pin
    // 9 maps to 2.
    return pin < 4 ? 0 : pin < 8 ? 1 : 2;
}

uint32_t pull_of(PinRef pin) {
    switch (pin.domain) {
        case GpioDomain::Hp:
            return (gpio.hp_pad[pin.pin] & PLATFORM_GPIO_PAD_PULL_MASK) >>
                   PLATFORM_GPIO_PAD_PULL_POS;
        case GpioDomain::Ulp:
            return (gpio.ulp_group[ulp_group_of(pin.pin)] & PLATFORM_GPIO_ULP_GROUP_PULL_MASK) >>
                   PLATFORM_GPIO_ULP_GROUP_PULL_POS;
        case GpioDomain::Uulp:
            // UULP pins have no pull setting here, so an undriven UULP pin reads high.
            break;
    }
    return PLATFORM_GPIO_PULL_NONE;
}

bool receiver_enabled(PinRef pin) {
    switch (pin.domain) {
        case GpioDomain::Hp:
            return (gpio.hp_pad[pin.pin] & PLATFORM_GPIO_PAD_REN) != 0;
        case GpioDomain::Ulp:
            return (gpio.ulp_receiver & (1u << pin.pin)) != 0;
        case GpioDomain::Uulp:
            return (gpio.uulp[pin.pin] & PLATFORM_GPIO_UULP_INPUT_BUFFER) != 0;
    }
    return false;
}

// -1: the chip does not drive the pin; otherwise the level it drives.
int chip_drive(PinRef pin) {
    // The chip drives only with the GPIO function selected (mux or mode field 0) and the output
    // enabled; the output bit then chooses the level.
    if (pin.domain == GpioDomain::Uulp) {
        const uint32_t reg = gpio.uulp[pin.pin];
        if ((reg & PLATFORM_GPIO_UULP_MUX_MASK) != 0 ||
            (reg & PLATFORM_GPIO_UULP_OUTPUT_DISABLE) != 0) {
            return -1;
        }
        return (reg & PLATFORM_GPIO_UULP_OUTPUT) != 0 ? 1 : 0;
    }
    const uint32_t config = gpio.block[index(pin.domain)].config[pin.pin];
    if ((config & PLATFORM_GPIO_CONFIG_MODE_MASK) != 0 ||
        (config & PLATFORM_GPIO_CONFIG_DIRECTION_INPUT) != 0) {
        return -1;
    }
    return (config & PLATFORM_GPIO_CONFIG_OUTPUT) != 0 ? 1 : 0;
}

bool compute_level(PinRef pin) {
    const int chip = chip_drive(pin);
    const ExternalDrive external = gpio.external[index(pin.domain)][pin.pin];
    // Wired-AND: any low wins. Example: chip drives 1 and the outside world drives Low, so the pin
    // reads 0.
    if (chip == 0 || external == ExternalDrive::Low) {
        return false;
    }
    if (chip == 1 || external == ExternalDrive::High) {
        return true;
    }
    // Nobody drives the pin: only a pull-down makes it low, and every other pull setting reads
    // high.
    return pull_of(pin) != PLATFORM_GPIO_PULL_DOWN;
}

void raise_line_edges(GpioDomain domain, uint32_t pin, bool rising) {
    Block& block = gpio.block[index(domain)];
    const uint32_t edge = rising ? PLATFORM_GPIO_LINE_RISE : PLATFORM_GPIO_LINE_FALL;
    for (uint32_t line = 0; line < kLines; ++line) {
        const uint32_t config = block.line[line];
        // Several lines may name the same pin, and each matching line sets its status bit and may
        // raise its IRQ.
        if ((config & PLATFORM_GPIO_LINE_PIN_MASK) != pin || (config & edge) == 0) {
            continue;
        }
        block.line_status |= 1u << line;
        if ((config & PLATFORM_GPIO_LINE_MASKED) == 0) {
            raise_irq(domain == GpioDomain::Hp ? PlatformGpioHpLine0Irqn + line
                                               : PlatformGpioUlpPinIrqn);
        }
    }
}

void raise_uulp_edge(uint32_t pin, bool rising) {
    const uint32_t config = gpio.uulp_int[pin];
    const uint32_t edge = rising ? PLATFORM_GPIO_UULP_INT_RISE : PLATFORM_GPIO_UULP_INT_FALL;
    if ((config & edge) == 0) {
        return;
    }
    // The status bit is set even when masked; the mask only stops the IRQ.
    gpio.uulp_status |= 1u << pin;
    if ((config & PLATFORM_GPIO_UULP_INT_MASKED) == 0) {
        raise_irq(PlatformGpioUulpIrqn);
    }
}

void notify_observer() {
    if (gpio.observer == nullptr) {
        return;
    }
    // Compares the chip's drive, not the pin level, since the observer is told what the chip does.
    const bool low = chip_drive(gpio.watched) == 0;
    if (low != gpio.watched_low) {
        gpio.watched_low = low;
        gpio.observer(low, gpio.observer_context);
    }
}

// Re-evaluates one pin after anything that may change its level.
void settle(PinRef pin) {
    bool& stored = gpio.level[index(pin.domain)][pin.pin];
    const bool level = compute_level(pin);
    // Checked before the unchanged-level return: the chip's drive can change while the level
    // stays, for example when the outside world already holds the pin low.
    if (gpio.observer != nullptr && gpio.watched.domain == pin.domain &&
        gpio.watched.pin == pin.pin) {
        notify_observer();
    }
    if (level == stored) {
        return;
    }
    stored = level;
    // The new level is stored even with the receiver off, so enabling it later raises no edge for
    // a change made before.
    if (!receiver_enabled(pin)) {
        return;
    }
    if (pin.domain == GpioDomain::Uulp) {
        raise_uulp_edge(pin.pin, level);
    } else {
        raise_line_edges(pin.domain, pin.pin, level);
    }
}

void settle_ulp_group(uint32_t group) {
    // Scans all ULP pins because the group is worked out from the pin number.
    for (uint32_t pin = 0; pin < kUlpPins; ++pin) {
        if (ulp_group_of(pin) == group) {
            settle({GpioDomain::Ulp, pin});
        }
    }
}

bool in_range(GpioDomain domain, uint32_t pin) {
    return pin < pin_count(domain);
}

}  // namespace

void gpio_reset() {
    // The observer registration survives the reset, while everything else, outside drives
    // included, returns to zero.
    const PinRef watched = gpio.watched;
    const GpioDriveObserver observer = gpio.observer;
    void* const context = gpio.observer_context;
    gpio = Gpio{};
    for (auto& block : gpio.block) {
        for (uint32_t& config : block.config) {
            config = PLATFORM_GPIO_CONFIG_DIRECTION_INPUT;
        }
        for (uint32_t& line : block.line) {
            line = PLATFORM_GPIO_LINE_MASKED;
        }
    }
    for (uint32_t pin = 0; pin < kUulpPins; ++pin) {
        gpio.uulp[pin] = PLATFORM_GPIO_UULP_OUTPUT_DISABLE;
        gpio.uulp_int[pin] = PLATFORM_GPIO_UULP_INT_MASKED;
    }
    for (int domain = 0; domain < 3; ++domain) {
        for (uint32_t pin = 0; pin < pin_count(static_cast<GpioDomain>(domain)); ++pin) {
            // Levels are assigned directly rather than settled, so a reset raises no edges and
            // sets no status.
            gpio.level[domain][pin] = compute_level({static_cast<GpioDomain>(domain), pin});
        }
    }
    gpio.watched = watched;
    gpio.observer = observer;
    gpio.observer_context = context;
}

uint32_t gpio_hp_pad_read(uint32_t pin) {
    return in_range(GpioDomain::Hp, pin) ? gpio.hp_pad[pin] : 0;
}

void gpio_hp_pad_write(uint32_t pin, uint32_t value) {
    if (!in_range(GpioDomain::Hp, pin)) {
        return;
    }
    // Only the low six bits are stored; the rest read back as 0. Settling follows because the pull
    // or the receiver may have changed.
    gpio.hp_pad[pin] = value & 0x3F;
    settle({GpioDomain::Hp, pin});
}

void gpio_pad_select_write(uint32_t bank, uint32_t mask) {
    if (bank < 2) {
        // Stored only; the selection does not affect any level.
        gpio.pad_select[bank] = mask;
    }
}

uint32_t gpio_pad_select_read(uint32_t bank) {
    return bank < 2 ? gpio.pad_select[bank] : 0;
}

uint32_t gpio_ulp_receiver_read() {
    return gpio.ulp_receiver;
}

void gpio_ulp_receiver_write(uint32_t mask) {
    // Bits above the ULP pin count are dropped, then every ULP pin is settled.
    gpio.ulp_receiver = mask & ((1u << kUlpPins) - 1);
    for (uint32_t pin = 0; pin < kUlpPins; ++pin) {
        settle({GpioDomain::Ulp, pin});
    }
}

uint32_t gpio_ulp_pad_group_read(uint32_t group) {
    return group < kUlpGroups ? gpio.ulp_group[group] : 0;
}

void gpio_ulp_pad_group_write(uint32_t group, uint32_t value) {
    if (group >= kUlpGroups) {
        return;
    }
    // Keeps the low three bits; a pull change can move the level of every pin in the group.
    gpio.ulp_group[group] = value & 0x7;
    settle_ulp_group(group);
}

void gpio_ulp_on_hp_write(uint32_t ulp_pin, uint32_t function) {
    if (in_range(GpioDomain::Ulp, ulp_pin)) {
        // Stored only, with no effect on levels.
        gpio.ulp_on_hp[ulp_pin] = function & 0xF;
    }
}

uint32_t gpio_ulp_on_hp_read(uint32_t ulp_pin) {
    return in_range(GpioDomain::Ulp, ulp_pin) ? gpio.ulp_on_hp[ulp_pin] : 0;
}

uint32_t gpio_config_read(GpioDomain domain, uint32_t pin) {
    return domain != GpioDomain::Uulp && in_range(domain, pin)
               ? gpio.block[index(domain)].config[pin]
               : 0;
}

void gpio_config_write(GpioDomain domain, uint32_t pin, uint32_t value) {
    if (domain == GpioDomain::Uulp || !in_range(domain, pin)) {
        return;
    }
    // Only the direction, output and mode bits are kept. The write can start or stop the chip's
    // drive, so the pin is settled.
    gpio.block[index(domain)].config[pin] =
        value & (PLATFORM_GPIO_CONFIG_DIRECTION_INPUT | PLATFORM_GPIO_CONFIG_OUTPUT |
                 PLATFORM_GPIO_CONFIG_MODE_MASK);
    settle({domain, pin});
}

uint32_t gpio_data_read(GpioDomain domain, uint32_t pin) {
    if (!in_range(domain, pin) || !receiver_enabled({domain, pin})) {
        return 0;
    }
    // The stored level, or 0 when the receiver is off.
    return gpio.level[index(domain)][pin] ? 1 : 0;
}

uint32_t gpio_line_read(GpioDomain domain, uint32_t line) {
    return domain != GpioDomain::Uulp && line < kLines ? gpio.block[index(domain)].line[line] : 0;
}

void gpio_line_write(GpioDomain domain, uint32_t line, uint32_t value) {
    if (domain != GpioDomain::Uulp && line < kLines) {
        // Stored without settling, so a new line setting fires only on the next level change, not
        // on the present level.
        gpio.block[index(domain)].line[line] = value & 0x7FF;
    }
}

uint32_t gpio_line_status_read(GpioDomain domain) {
    return domain != GpioDomain::Uulp ? gpio.block[index(domain)].line_status : 0;
}

void gpio_line_status_clear(GpioDomain domain, uint32_t mask) {
    if (domain != GpioDomain::Uulp) {
        // Bits set in `mask` are cleared; the others stay.
        gpio.block[index(domain)].line_status &= ~mask;
    }
}

uint32_t gpio_uulp_read(uint32_t pin) {
    return in_range(GpioDomain::Uulp, pin) ? gpio.uulp[pin] : 0;
}

void gpio_uulp_write(uint32_t pin, uint32_t value) {
    if (!in_range(GpioDomain::Uulp, pin)) {
        return;
    }
    // Keeps the low six bits and settles, since mux, output and input-buffer bits all feed the
    // level or its edges.
    gpio.uulp[pin] = value & 0x3F;
    settle({GpioDomain::Uulp, pin});
}

uint32_t gpio_uulp_input_read() {
    uint32_t bits = 0;
    for (uint32_t pin = 0; pin < kUulpPins; ++pin) {
        // Row 2 is the UULP domain.
        if (receiver_enabled({GpioDomain::Uulp, pin}) && gpio.level[2][pin]) {
            bits |= 1u << pin;
        }
    }
    return bits;
}

uint32_t gpio_uulp_int_read(uint32_t pin) {
    return in_range(GpioDomain::Uulp, pin) ? gpio.uulp_int[pin] : 0;
}

void gpio_uulp_int_write(uint32_t pin, uint32_t value) {
    if (in_range(GpioDomain::Uulp, pin)) {
        // Keeps the low three bits, with no settling, like the line registers.
        gpio.uulp_int[pin] = value & 0x7;
    }
}

uint32_t gpio_uulp_int_status_read() {
    return gpio.uulp_status;
}

void gpio_uulp_int_status_clear(uint32_t mask) {
    gpio.uulp_status &= ~mask;
}

bool gpio_valid(PinRef pin) {
    return in_range(pin.domain, pin.pin);
}

void gpio_set_external(PinRef pin, ExternalDrive drive) {
    if (!gpio_valid(pin)) {
        // Unknown pins are ignored.
        return;
    }
    gpio.external[index(pin.domain)][pin.pin] = drive;
    settle(pin);
}

ExternalDrive gpio_external(PinRef pin) {
    return gpio_valid(pin) ? gpio.external[index(pin.domain)][pin.pin] : ExternalDrive::None;
}

bool gpio_level(PinRef pin) {
    // The stored level, regardless of the receiver, unlike gpio_data_read.
    return gpio_valid(pin) && gpio.level[index(pin.domain)][pin.pin];
}

bool gpio_chip_drives_low(PinRef pin) {
    return gpio_valid(pin) && chip_drive(pin) == 0;
}

uint32_t gpio_function(PinRef pin) {
    if (!gpio_valid(pin)) {
        return 0;
    }
    if (pin.domain == GpioDomain::Uulp) {
        // UULP returns the mux bits in place, while HP and ULP return the mode field shifted down
        // to bit 0.
        return gpio.uulp[pin.pin] & PLATFORM_GPIO_UULP_MUX_MASK;
    }
    return (gpio.block[index(pin.domain)].config[pin.pin] & PLATFORM_GPIO_CONFIG_MODE_MASK) >>
           PLATFORM_GPIO_CONFIG_MODE_POS;
}

bool gpio_is_output(PinRef pin) {
    if (!gpio_valid(pin)) {
        return false;
    }
    if (pin.domain == GpioDomain::Uulp) {
        // Direction only: a pin set to another function can still count as an output.
        return (gpio.uulp[pin.pin] & PLATFORM_GPIO_UULP_OUTPUT_DISABLE) == 0;
    }
    return (gpio.block[index(pin.domain)].config[pin.pin] & PLATFORM_GPIO_CONFIG_DIRECTION_INPUT) ==
           0;
}

void gpio_watch_chip_drive(PinRef pin, GpioDriveObserver observer, void* context) {
    // Replaces any earlier watch; a null observer stops notifications.
    gpio.watched = pin;
    gpio.observer = observer;
    gpio.observer_context = context;
    // Primed with the present state, so the observer is called only for later changes.
    gpio.watched_low = gpio_valid(pin) && chip_drive(pin) == 0;
}

}  // namespace simdev
