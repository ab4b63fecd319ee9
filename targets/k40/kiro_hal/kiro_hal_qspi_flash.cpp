/*
 * Switches the QSPI flash controller's clock source and divider with the clock gated. It refuses a
 * missing controller, a divider that is too large and a source whose PLL is not running.
 */
#include "kiro_hal/kiro_hal_qspi_flash.h"

namespace {

constexpr uint32_t kDividerLimit = 64;
// Returned for a null controller or a divider of 64 or more, before the hardware is touched.
constexpr uint32_t kRefused = 1;

}  // namespace

bool kiro_hal_qspi_flash_check_present(PlatformQspiClockSource source) {
    switch (source) {
        case PlatformQspiClockModemPll2:
            return platform_clock_pll_is_present(PlatformPllModem);
        case PlatformQspiClockIntfPll:
            return platform_clock_pll_is_present(PlatformPllIntf);
        case PlatformQspiClockSocPll:
            return platform_clock_pll_is_present(PlatformPllSoc);
        case PlatformQspiClockUlpReference:
        case PlatformQspiClockM4Soc:
            break;
    }
    return true;
}

uint32_t kiro_hal_qspi_flash_clk_config(PlatformClockController* controller,
                                        PlatformQspiClockSource source, bool swallow_enable,
                                        bool odd_divider_enable, uint32_t divider) {
    if (controller == nullptr || divider >= kDividerLimit) {
        return kRefused;
    }
    // The clock stays gated while the source changes; on a missing PLL it is ungated with the new
    // source still selected.
    platform_qspi_clock_gate(controller);
    platform_qspi_clock_select(controller, source);
    if (!kiro_hal_qspi_flash_check_present(source)) {
        platform_qspi_clock_ungate(controller);
        return KiroHalQspiFlashClockNotPresent;
    }
    // Busy-waits until the source switch completes before the divider is written.
    while (!platform_qspi_clock_switch_done(controller)) {
    }
    platform_qspi_clock_set_divider(controller, divider, swallow_enable, odd_divider_enable);
    platform_qspi_clock_ungate(controller);
    return 0;
}
