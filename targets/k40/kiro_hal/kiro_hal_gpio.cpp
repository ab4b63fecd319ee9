/*
 * Configures pins of the HP, ULP and always-on (UULP) domains and sends their edge interrupts to
 * registered callbacks. HP and ULP pins share one path: pad settings first, then function and
 * direction in the GPIO block, while each UULP pin has its own register. Callbacks live in
 * gpio_interrupt, a table shared by thread code and the interrupt handlers; adding and removing
 * run inside CriticalSection. HP and ULP pins claim any free line slot of their domain and are
 * found again by pin address, while each UULP pin owns the slot at its own index.
 */
#include "kiro_hal/kiro_hal_gpio.h"

#include "kiro/core/check.h"
#include "kiro/core/critical.h"
#include "platform/gpio.h"

namespace {

constexpr uint32_t kLines = PlatformGpioInterruptLines;
constexpr uint32_t kUulpPins = PlatformGpioUulpPinCount;
// Status bit that IRQ021_Handler checks after it serves the pins; when it is set, the handler
// crashes.
constexpr uint32_t kUulpNotPresentBit = 1u << 4;

typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
} GpioHpUlpInterrupt;

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

typedef struct {
    // Rows are indexed directly by GpioType, which works because GpioTypeHp is 0 and GpioTypeUlp
    // is 1; a slot is free when its callback is null.
    GpioHpUlpInterrupt hp_ulp[2][kLines];  // rows: HP, ULP
    GpioUulpInterrupt uulp[kUulpPins];
} GpioInterrupt;

GpioInterrupt gpio_interrupt;

// RAII over the runtime's critical section.
class CriticalSection {
public:
    CriticalSection() : info_(__kiro_critical_enter()) {}
    ~CriticalSection() { __kiro_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __KiroCriticalInfo info_;
};

PlatformGpioDomain block_of(const GpioPin* gpio) {
    return gpio->type == GpioTypeHp ? PlatformGpioDomainHp : PlatformGpioDomainUlp;
}

uint32_t pull_field(GpioPull pull) {
    switch (pull) {
        case GpioPullNo:
            return PLATFORM_GPIO_PULL_NONE;
        case GpioPullUp:
            return PLATFORM_GPIO_PULL_UP;
        case GpioPullDown:
            return PLATFORM_GPIO_PULL_DOWN;
    }
    // Reached only for a pull value outside the three enum members.
    kiro_crash("Invalid pull");
}

void configure_hp_pad(uint32_t pin, GpioPull pull, GpioSpeed speed) {
    uint32_t pad = platform_gpio_hp_pad_read(pin);
    // PLATFORM_GPIO_PAD_REN is set whatever the mode; high speed turns the slew bit on and low
    // speed turns it off, and the drive field is always cleared to 0.
    pad |= PLATFORM_GPIO_PAD_REN;
    pad = speed == GpioSpeedHigh ? pad | PLATFORM_GPIO_PAD_SLEW : pad & ~PLATFORM_GPIO_PAD_SLEW;
    pad = (pad & ~PLATFORM_GPIO_PAD_PULL_MASK) | (pull_field(pull) << PLATFORM_GPIO_PAD_PULL_POS);
    pad &= ~PLATFORM_GPIO_PAD_DRIVE_MASK;
    platform_gpio_hp_pad_write(pin, pad);
}

// ULP pads share speed and pull by group: pins 0-3, 4-7, and 8 and above.
void configure_ulp_pad(uint32_t pin, GpioPull pull, GpioSpeed speed) {
    // The receiver register holds one bit per ULP pin, so this read-modify-write must not
    // interleave with another pin's; the caller's critical section covers it.
    platform_gpio_ulp_receiver_write(platform_gpio_ulp_receiver_read() | (1u << pin));
    // Example: pin 5 falls in group 1 and pin 9 in group 2, so setting pin 9's pull also changes
    // it for every other pin from 8 up.
    const uint32_t group = pin < 4 ? 0 : pin < 8 ? 1 : 2;
    uint32_t pad = platform_gpio_ulp_pad_group_read(group);
    pad = speed == GpioSpeedHigh ? pad | PLATFORM_GPIO_ULP_GROUP_SLEW
                                 : pad & ~PLATFORM_GPIO_ULP_GROUP_SLEW;
    pad = (pad & ~PLATFORM_GPIO_ULP_GROUP_PULL_MASK) |
          (pull_field(pull) << PLATFORM_GPIO_ULP_GROUP_PULL_POS);
    platform_gpio_ulp_pad_group_write(group, pad);
}

void configure_uulp(uint32_t pin, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    // Always-on pins take no pull; any other value is a fatal check.
    kiro_check(pull == GpioPullNo);
    kiro_check(pin < kUulpPins);
    uint32_t reg = platform_gpio_uulp_read(pin);
    reg |= PLATFORM_GPIO_UULP_INPUT_BUFFER;
    reg = (reg & ~PLATFORM_GPIO_UULP_MUX_MASK) | (alt_fn & PLATFORM_GPIO_UULP_MUX_MASK);
    switch (mode) {
        case GpioModeInput:
            reg |= PLATFORM_GPIO_UULP_OUTPUT_DISABLE;
            break;
        case GpioModeOutputPushPull:
            reg &= ~PLATFORM_GPIO_UULP_OUTPUT_DISABLE;
            break;
        // Open drain starts released, with output disabled and the output latch at 0, so
        // kiro_hal_gpio_write_open_drain only has to toggle the disable bit.
        case GpioModeOutputOpenDrain:
            reg |= PLATFORM_GPIO_UULP_OUTPUT_DISABLE;
            reg &= ~PLATFORM_GPIO_UULP_OUTPUT;
            break;
        default:
            kiro_crash("Invalid mode");
    }
    platform_gpio_uulp_write(pin, reg);
}

// Common step of HP and ULP pins: function and direction in the GPIO block.
void configure_pin(PlatformGpioDomain domain, uint32_t pin, GpioMode mode, GpioAltFn alt_fn) {
    uint32_t config = platform_gpio_config_read(domain, pin);
    // The alternate function goes into the mode field, masked so a value that is too wide cannot
    // spill into other bits.
    config = (config & ~PLATFORM_GPIO_CONFIG_MODE_MASK) |
             ((static_cast<uint32_t>(alt_fn) << PLATFORM_GPIO_CONFIG_MODE_POS) &
              PLATFORM_GPIO_CONFIG_MODE_MASK);
    switch (mode) {
        case GpioModeInput:
            config |= PLATFORM_GPIO_CONFIG_DIRECTION_INPUT;
            break;
        case GpioModeOutputPushPull:
            config &= ~PLATFORM_GPIO_CONFIG_DIRECTION_INPUT;
            break;
        // As with UULP pins, open drain starts as an input with the output bit clear; later writes
        // only flip the direction.
        case GpioModeOutputOpenDrain:
            config |= PLATFORM_GPIO_CONFIG_DIRECTION_INPUT;
            config &= ~PLATFORM_GPIO_CONFIG_OUTPUT;
            break;
        default:
            kiro_crash("Invalid mode");
    }
    platform_gpio_config_write(domain, pin, config);
}

uint32_t line_edges(GpioCondition cond) {
    switch (cond) {
        case GpioConditionRise:
            return PLATFORM_GPIO_LINE_RISE;
        case GpioConditionFall:
            return PLATFORM_GPIO_LINE_FALL;
        case GpioConditionRiseFall:
            return PLATFORM_GPIO_LINE_RISE | PLATFORM_GPIO_LINE_FALL;
    }
    kiro_crash("Invalid condition");
}

uint32_t uulp_edges(GpioCondition cond) {
    switch (cond) {
        case GpioConditionRise:
            return PLATFORM_GPIO_UULP_INT_RISE;
        case GpioConditionFall:
            return PLATFORM_GPIO_UULP_INT_FALL;
        case GpioConditionRiseFall:
            return PLATFORM_GPIO_UULP_INT_RISE | PLATFORM_GPIO_UULP_INT_FALL;
    }
    kiro_crash("Invalid condition");
}

void add_line_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    const uint32_t edges = line_edges(cond);
    GpioHpUlpInterrupt* row = gpio_interrupt.hp_ulp[gpio->type];
    // Takes the first slot with a null callback. Adding the same pin twice takes a second slot,
    // and removal frees only the first match.
    uint32_t line = 0;
    while (line < kLines && row[line].callback != nullptr) {
        ++line;
    }
    kiro_check(line < kLines);
    row[line] = {gpio, cb, ctx};
    // The line register gets the pin number ORed with the edge bits, which ties hardware line N to
    // the pin stored in slot N.
    platform_gpio_line_write(block_of(gpio), line, gpio->pin | edges);
}

void add_uulp_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    kiro_check(gpio->pin < kUulpPins);
    const uint32_t edges = uulp_edges(cond);
    // Each always-on pin has one slot at its own index, so a second add replaces the first
    // callback.
    gpio_interrupt.uulp[gpio->pin] = {cb, ctx};
    platform_gpio_uulp_int_write(gpio->pin, edges);
}

void remove_line_callback(const GpioPin* gpio) {
    GpioHpUlpInterrupt* row = gpio_interrupt.hp_ulp[gpio->type];
    uint32_t line = 0;
    // Slots are matched by pin address, not by type and number, so add and remove must be given
    // the same GpioPin object.
    while (line < kLines && row[line].gpio != gpio) {
        ++line;
    }
    kiro_check(line < kLines);
    const PlatformGpioDomain domain = block_of(gpio);
    // The first write masks the line and the second clears its edges while it stays masked; the
    // line is left masked.
    const uint32_t config = platform_gpio_line_read(domain, line) | PLATFORM_GPIO_LINE_MASKED;
    platform_gpio_line_write(domain, line, config);
    platform_gpio_line_write(domain, line,
                             config & ~(PLATFORM_GPIO_LINE_RISE | PLATFORM_GPIO_LINE_FALL));
    // A null callback makes the slot free for the next add.
    row[line] = {nullptr, nullptr, nullptr};
}

void remove_uulp_callback(const GpioPin* gpio) {
    kiro_check(gpio->pin < kUulpPins);
    // Edges are cleared first, then the mask bit is set on top of the cleared value.
    const uint32_t config = platform_gpio_uulp_int_read(gpio->pin) &
                            ~(PLATFORM_GPIO_UULP_INT_RISE | PLATFORM_GPIO_UULP_INT_FALL);
    platform_gpio_uulp_int_write(gpio->pin, config);
    platform_gpio_uulp_int_write(gpio->pin, config | PLATFORM_GPIO_UULP_INT_MASKED);
    gpio_interrupt.uulp[gpio->pin] = {nullptr, nullptr};
}

void serve_hp_line(uint32_t line) {
    const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeHp][line];
    if (slot.callback != nullptr) {
        slot.callback(slot.context);
    }
    // The status bit is cleared after the callback, and also when no callback is set, so an
    // unclaimed line does not stay pending.
    platform_gpio_line_status_clear(PlatformGpioDomainHp, 1u << line);
}

}  // namespace

void kiro_hal_gpio_reset() {
    // Zeroing the table nulls every callback, which the free-slot search in add_line_callback
    // relies on.
    gpio_interrupt = {};
}

void kiro_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    kiro_check(gpio != nullptr);
    // Held for the whole configuration because ULP pins share the receiver register and the group
    // pad registers with other pins.
    CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
            configure_hp_pad(gpio->pin, pull, speed);
            configure_pin(PlatformGpioDomainHp, gpio->pin, mode, alt_fn);
            break;
        case GpioTypeUlp:
            configure_ulp_pad(gpio->pin, pull, speed);
            configure_pin(PlatformGpioDomainUlp, gpio->pin, mode, alt_fn);
            break;
        case GpioTypeUulp:
            configure_uulp(gpio->pin, mode, pull, alt_fn);
            break;
        default:
            kiro_crash("Invalid GPIO type");
    }
}

void kiro_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    kiro_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kiro_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    // No pull and low speed, which UULP pins also accept, since they allow only GpioPullNo.
    kiro_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void kiro_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    kiro_check(ulp_gpio != nullptr);
    kiro_check(ulp_gpio->type == GpioTypeUlp);
    platform_gpio_ulp_on_hp_write(ulp_gpio->pin, alt_fn);
}

bool kiro_hal_gpio_read(const GpioPin* gpio) {
    kiro_check(gpio != nullptr);
    if (gpio->type == GpioTypeUulp) {
        // Always-on pins share one input register with a bit per pin; HP and ULP pins read a
        // per-pin data value.
        return (platform_gpio_uulp_input_read() & (1u << gpio->pin)) != 0;
    }
    kiro_check(gpio->type == GpioTypeHp || gpio->type == GpioTypeUlp);
    return platform_gpio_data_read(block_of(gpio), gpio->pin) != 0;
}

void kiro_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    kiro_check(gpio != nullptr);
    CriticalSection critical;
    if (gpio->type == GpioTypeUulp) {
        // For always-on pins, true sets the output-disable bit and releases the pin, while false
        // clears it and drives whatever the output latch holds.
        const uint32_t reg = platform_gpio_uulp_read(gpio->pin);
        platform_gpio_uulp_write(gpio->pin, state ? reg | PLATFORM_GPIO_UULP_OUTPUT_DISABLE
                                                  : reg & ~PLATFORM_GPIO_UULP_OUTPUT_DISABLE);
        return;
    }
    kiro_check(gpio->type == GpioTypeHp || gpio->type == GpioTypeUlp);
    // The latch stays 0: driving low is "output", releasing is "input".
    uint32_t config = platform_gpio_config_read(block_of(gpio), gpio->pin);
    config &= ~PLATFORM_GPIO_CONFIG_OUTPUT;
    config = state ? config | PLATFORM_GPIO_CONFIG_DIRECTION_INPUT
                   : config & ~PLATFORM_GPIO_CONFIG_DIRECTION_INPUT;
    platform_gpio_config_write(block_of(gpio), gpio->pin, config);
}

void kiro_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb,
                                    void* ctx) {
    kiro_check(gpio != nullptr);
    kiro_check(cb != nullptr);
    // The critical section keeps the interrupt handlers from seeing a half-written slot.
    CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            add_line_callback(gpio, cond, cb, ctx);
            break;
        case GpioTypeUulp:
            add_uulp_callback(gpio, cond, cb, ctx);
            break;
        default:
            kiro_crash("Invalid GPIO type");
    }
}

void kiro_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    kiro_check(gpio != nullptr);
    CriticalSection critical;
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            remove_line_callback(gpio);
            break;
        case GpioTypeUulp:
            remove_uulp_callback(gpio);
            break;
        default:
            kiro_crash("Invalid GPIO type");
    }
}

extern "C" {

void IRQ052_Handler() {
    serve_hp_line(0);
}
void IRQ053_Handler() {
    serve_hp_line(1);
}
void IRQ054_Handler() {
    serve_hp_line(2);
}
void IRQ055_Handler() {
    serve_hp_line(3);
}
void IRQ056_Handler() {
    serve_hp_line(4);
}
void IRQ057_Handler() {
    serve_hp_line(5);
}
void IRQ058_Handler() {
    serve_hp_line(6);
}
void IRQ059_Handler() {
    serve_hp_line(7);
}

void IRQ018_Handler() {
    // All ULP lines share this vector; status is read once, and each set line is served and
    // cleared in turn.
    const uint32_t status = platform_gpio_line_status_read(PlatformGpioDomainUlp);
    for (uint32_t line = 0; line < kLines; ++line) {
        if ((status & (1u << line)) == 0) {
            continue;
        }
        const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeUlp][line];
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
        platform_gpio_line_status_clear(PlatformGpioDomainUlp, 1u << line);
    }
}

void IRQ021_Handler() {
    const uint32_t status = platform_gpio_uulp_int_status_read();
    for (uint32_t pin = 0; pin < kUulpPins; ++pin) {
        if ((status & (1u << pin)) == 0) {
            continue;
        }
        const GpioUulpInterrupt& slot = gpio_interrupt.uulp[pin];
        if (slot.callback != nullptr) {
            slot.callback(slot.context);
        }
        platform_gpio_uulp_int_status_clear(1u << pin);
    }
    // Checked only after every pending pin has been served and cleared.
    if ((status & kUulpNotPresentBit) != 0) {
        kiro_crash("Not present");
    }
}

// Group interrupts are never configured.
void IRQ050_Handler() {
    kiro_check(false);
}
void IRQ051_Handler() {
    kiro_check(false);
}
void IRQ019_Handler() {
    kiro_check(false);
}

}  // extern "C"
