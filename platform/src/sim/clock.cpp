/*
 * Models the core's clock tree over the simulated clock_tree state: enable registers, PLL
 * preparation and frequencies, and core, serial and QSPI clock selection. The PLL path needs an
 * order: all three prep registers must hold their expected values before either PLL accepts a
 * frequency, and the SoC PLL must be set before the core may select it. The SoC PLL cannot be
 * reprogrammed while the core runs from it. Most calls first record a register access with
 * register_read or register_write, then read or update clock_tree directly.
 */
#include "platform/clock.h"

#include "register_access.h"
#include "sim/devices/clock_tree.h"

using platform::register_read;
using platform::register_write;
using simdev::clock_tree;

// Holds no state, and the QSPI functions ignore the pointer they are given, so it serves only as a
// handle.
struct PlatformClockController {
    int unused;
};

namespace {

constexpr uint32_t kSocPllMaxHz = 180'000'000;
constexpr uint32_t kIntfPllMaxHz = 160'000'000;
// The value each of the three prep registers must hold, index for index, before a PLL can be set.
constexpr uint32_t kPrepValues[3] = {PLATFORM_CLOCK_PREP_PLL_BIAS_VALUE,
                                     PLATFORM_CLOCK_PREP_PLL_LOOP_FILTER_VALUE,
                                     PLATFORM_CLOCK_PREP_PLL_REGULATOR_VALUE};

PlatformClockController m4_clock_controller;

bool plls_prepared() {
    for (int reg = 0; reg < 3; ++reg) {
        if (clock_tree().prep[reg] != kPrepValues[reg]) {
            return false;
        }
    }
    return true;
}

// Checks preparation before the frequency, so an unprepared tree reports NotPrepared even for a
// bad frequency. A frequency is accepted only if it is nonzero, at most max_hz and given with the
// one supported reference: the interface PLL takes 160,000,000 Hz but rejects 160,000,001. A
// stored nonzero value is what marks the PLL as present and selectable.
PlatformClockStatus set_pll(uint32_t* pll_hz, uint32_t frequency_hz, uint32_t reference_hz,
                            uint32_t max_hz) {
    register_write();
    if (!plls_prepared()) {
        return PlatformClockErrorNotPrepared;
    }
    if (reference_hz != PlatformClockReferenceHz || frequency_hz == 0 || frequency_hz > max_hz) {
        return PlatformClockErrorFrequency;
    }
    *pll_hz = frequency_hz;
    return PlatformClockOk;
}

}  // namespace

uint32_t platform_clock_enable_read(PlatformClockEnableRegister reg) {
    register_read();
    // Masking with 3 keeps the index between 0 and 3 whatever value is passed.
    return clock_tree().enable[reg & 3];
}

void platform_clock_enable_set(PlatformClockEnableRegister reg, uint32_t mask) {
    register_write();
    // The ULP register ignores set and clear and changes only through platform_clock_enable_write,
    // which in turn leaves the other registers untouched.
    if (reg != PlatformClockEnableUlp) {
        clock_tree().enable[reg] |= mask;
    }
}

void platform_clock_enable_clear(PlatformClockEnableRegister reg, uint32_t mask) {
    register_write();
    if (reg != PlatformClockEnableUlp) {
        clock_tree().enable[reg] &= ~mask;
    }
}

void platform_clock_enable_write(PlatformClockEnableRegister reg, uint32_t value) {
    register_write();
    if (reg == PlatformClockEnableUlp) {
        clock_tree().enable[reg] = value;
    }
}

void platform_clock_prep_write(PlatformClockPrepRegister reg, uint32_t value) {
    register_write();
    clock_tree().prep[reg % 3] = value;
}

PlatformClockStatus platform_clock_soc_pll_set(uint32_t frequency_hz, uint32_t reference_hz) {
    // The core must not run from the PLL while it is reprogrammed.
    if (clock_tree().m4_source == PlatformM4SocClockSocPll) {
        register_write();
        return PlatformClockErrorNotLocked;
    }
    return set_pll(&clock_tree().soc_pll_hz, frequency_hz, reference_hz, kSocPllMaxHz);
}

PlatformClockStatus platform_clock_intf_pll_set(uint32_t frequency_hz, uint32_t reference_hz) {
    return set_pll(&clock_tree().intf_pll_hz, frequency_hz, reference_hz, kIntfPllMaxHz);
}

PlatformClockStatus platform_clock_m4_soc_select(PlatformM4SocClockSource source) {
    register_write();
    // Selecting the SoC PLL before a frequency has been stored fails with NotLocked; any other
    // source is accepted.
    if (source == PlatformM4SocClockSocPll && clock_tree().soc_pll_hz == 0) {
        return PlatformClockErrorNotLocked;
    }
    clock_tree().m4_source = source;
    return PlatformClockOk;
}

void platform_clock_uart_select(PlatformClockUart uart, uint32_t source) {
    register_write();
    clock_tree().uart_source[uart & 1] = source;
}

// The switch completes within the access that asked for it.
bool platform_clock_uart_switch_done(PlatformClockUart uart) {
    register_read();
    // Reports done once the source is nonzero, so selecting source 0 never reads as done.
    return clock_tree().uart_source[uart & 1] != 0;
}

// The model's serial clocks run undivided, which is what a cleared divider gives.
void platform_clock_uart_divider_clear(PlatformClockUart) {
    register_write();
}

void platform_clock_ulp_uart_select(uint32_t source) {
    register_write();
    clock_tree().ulp_uart_source = source;
}

PlatformClockController* platform_clock_controller(void) {
    return &m4_clock_controller;
}

bool platform_clock_pll_is_present(PlatformPll pll) {
    register_read();
    switch (pll) {
        case PlatformPllSoc:
            return clock_tree().soc_pll_hz != 0;
        case PlatformPllIntf:
            return clock_tree().intf_pll_hz != 0;
        case PlatformPllModem:
            break;  // belongs to the network processor, never started for this core
    }
    return false;
}

void platform_qspi_clock_gate(PlatformClockController*) {
    register_write();
    clock_tree().qspi_gated = true;
}

void platform_qspi_clock_ungate(PlatformClockController*) {
    register_write();
    clock_tree().qspi_gated = false;
}

void platform_qspi_clock_select(PlatformClockController*, PlatformQspiClockSource source) {
    register_write();
    clock_tree().qspi_source = source;
}

bool platform_qspi_clock_switch_done(PlatformClockController*) {
    register_read();
    // Switching therefore needs the clock gated first: gate, select, poll this, then ungate.
    return clock_tree().qspi_gated;  // a switch completes only with the clock gated
}

void platform_qspi_clock_set_divider(PlatformClockController*, uint32_t divider, bool swallow,
                                     bool odd) {
    register_write();
    // Only six bits are kept: a divider of 65 is stored as 1.
    clock_tree().qspi_divider = divider & 0x3F;
    clock_tree().qspi_swallow = swallow;
    clock_tree().qspi_odd = odd;
}
