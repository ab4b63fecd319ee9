/*
 * Turns peripheral clocks on and off by bus id. A compile-time table maps each id to one of four
 * clock-enable registers and a single bit, with mask 0 for the core's own clocks, which are never
 * gated. change looks up the id, skips mask-0 entries, and inside a critical section checks that
 * the bit really changes before writing it.
 */
#include "kiro_hal/kiro_hal_bus.h"

#include <array>

#include "kiro/core/check.h"
#include "kiro/core/critical.h"
#include "platform/clock.h"

namespace {

struct BusClock {
    PlatformClockEnableRegister reg;
    uint32_t mask;  // 0: the clock needs no gating
};

// Ids below kFirstM4End sit in the first M4 register, those below kSecondM4End in the second,
// those below kThirdM4End in the third, and the rest in the ULP register.
constexpr uint32_t kFirstM4End = KiroHalBusEFUSE_CLK + 1;
constexpr uint32_t kSecondM4End = KiroHalBusRMII_SOFT_RESET + 1;
constexpr uint32_t kThirdM4End = KiroHalBusTASS_M4SS_AXI_SWITCH + 1;

constexpr bool needs_no_gating(uint32_t bus) {
    switch (bus) {
        case KiroHalBusARM_CLK:
        case KiroHalBusROM_CLK:
        case KiroHalBusMEM_CLK:
        case KiroHalBusBUS_CLK:
        case KiroHalBusM4_CORE_CLK:
        case KiroHalBusCM_BUS_CLK:
            return true;  // the core cannot run without them
        default:
            return false;
    }
}

// Each value's bit is its position within its register.
constexpr BusClock bus_clock(uint32_t bus) {
    if (needs_no_gating(bus)) {
        // Mask 0 means change writes nothing and kiro_hal_bus_is_enabled always reports the clock
        // as on.
        return {bus < kSecondM4End ? PlatformClockEnableM4Second : PlatformClockEnableM4Third, 0};
    }
    if (bus < kFirstM4End)
        return {PlatformClockEnableM4First, 1u << bus};
    // Example: id kFirstM4End + 3 lands in the second register with mask 1 << 3.
    if (bus < kSecondM4End)
        return {PlatformClockEnableM4Second, 1u << (bus - kFirstM4End)};
    if (bus < kThirdM4End)
        return {PlatformClockEnableM4Third, 1u << (bus - kSecondM4End)};
    return {PlatformClockEnableUlp, 1u << (bus - kThirdM4End)};
}

constexpr std::array<BusClock, KiroHalBusMAX> kiro_hal_bus = [] {
    std::array<BusClock, KiroHalBusMAX> table{};
    for (uint32_t bus = 0; bus < KiroHalBusMAX; ++bus)
        table[bus] = bus_clock(bus);
    return table;
}();

const BusClock& lookup(KiroHalBus bus) {
    kiro_check(bus < KiroHalBusMAX);
    return kiro_hal_bus[bus];
}

void set_clock(const BusClock& clock, bool on) {
    const uint32_t now = platform_clock_enable_read(clock.reg);
    // Enabling a clock that is already on, or disabling one that is already off, is a fatal check.
    kiro_check(((now & clock.mask) != 0) != on);
    // The ULP register is changed by read-modify-write; the M4 registers use separate set and
    // clear accessors.
    if (clock.reg == PlatformClockEnableUlp) {
        platform_clock_enable_write(clock.reg, on ? now | clock.mask : now & ~clock.mask);
    } else if (on) {
        platform_clock_enable_set(clock.reg, clock.mask);
    } else {
        platform_clock_enable_clear(clock.reg, clock.mask);
    }
}

void change(KiroHalBus bus, bool on) {
    const BusClock& clock = lookup(bus);
    if (clock.mask == 0) {
        return;
    }
    // Held across the read, check and write so nothing changes the register in between.
    const __KiroCriticalInfo critical = __kiro_critical_enter();
    set_clock(clock, on);
    __kiro_critical_exit(critical);
}

}  // namespace

void kiro_hal_bus_enable(KiroHalBus bus) {
    change(bus, true);
}

void kiro_hal_bus_disable(KiroHalBus bus) {
    change(bus, false);
}

bool kiro_hal_bus_is_enabled(KiroHalBus bus) {
    const BusClock& clock = lookup(bus);
    return clock.mask == 0 || (platform_clock_enable_read(clock.reg) & clock.mask) != 0;
}
