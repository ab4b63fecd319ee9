/*
 * Programs the clock tree once at boot. The core is moved to the reference clock, the SoC PLL is
 * prepared and set to 180 MHz, and the core is moved back onto it. SystemCoreClock is then
 * refreshed and checked before SysTick is started from it; after that, the interface PLL is set to
 * 160 MHz and made the QSPI flash clock source.
 */
#include "kiro_hal/kiro_hal_clock.h"

#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_qspi_flash.h"
#include "kiro/core/log.h"
#include "platform/clock.h"
#include "platform/cortex.h"

namespace {

constexpr uint32_t kSocPllHz = 180'000'000;
constexpr uint32_t kIntfPllHz = 160'000'000;
constexpr uint32_t kSysTickHz = 1000;
constexpr uint32_t kSysTickPriority = 15;

void prepare_plls() {
    platform_clock_prep_write(PlatformClockPrepPllBias, PLATFORM_CLOCK_PREP_PLL_BIAS_VALUE);
    platform_clock_prep_write(PlatformClockPrepPllLoopFilter,
                              PLATFORM_CLOCK_PREP_PLL_LOOP_FILTER_VALUE);
    platform_clock_prep_write(PlatformClockPrepPllRegulator,
                              PLATFORM_CLOCK_PREP_PLL_REGULATOR_VALUE);
}

void start_systick() {
    // Example: at 180 MHz the reload is 179,999; the counter counts down to 0 inclusive, so a tick
    // comes every 180,000 cycles, which is 1 ms.
    platform_systick_set_reload(SystemCoreClock / kSysTickHz - 1);
    platform_systick_clear_current();
    platform_systick_start();
}

}  // namespace

void kiro_hal_clock_init() {
    // The PLL may only be reprogrammed while the core runs from the reference.
    kiro_check(platform_clock_m4_soc_select(PlatformM4SocClockUlpReference) == PlatformClockOk);
    prepare_plls();
    kiro_check(platform_clock_soc_pll_set(kSocPllHz, PlatformClockReferenceHz) == PlatformClockOk);
    kiro_check(platform_clock_m4_soc_select(PlatformM4SocClockSocPll) == PlatformClockOk);
    SystemCoreClockUpdate();
    kiro_check(SystemCoreClock == kSocPllHz);
    start_systick();
    kiro_check(platform_clock_intf_pll_set(kIntfPllHz, PlatformClockReferenceHz) ==
               PlatformClockOk);
    kiro_check(kiro_hal_qspi_flash_clk_config(platform_clock_controller(), PlatformQspiClockIntfPll,
                                              false, false, 1) == 0);
    platform_nvic_set_priority(PlatformIrqnSysTick, kSysTickPriority);
    kiro_log_print_format(KiroLogLevelInfo, "KiroHalClock", "Init OK");
}
