#pragma once
// Clock of the QSPI flash controller.
#include <cstdint>

#include "platform/clock.h"

constexpr uint32_t KiroHalQspiFlashClockNotPresent = 0x1701;

// Whether the PLL behind `source` runs; sources that are not PLLs always are.
bool kiro_hal_qspi_flash_check_present(PlatformQspiClockSource source);
// Returns 0, 1 for a missing controller or a divider of 64 or more, or
// KiroHalQspiFlashClockNotPresent when the source's PLL does not run.
uint32_t kiro_hal_qspi_flash_clk_config(PlatformClockController* controller,
                                        PlatformQspiClockSource source, bool swallow_enable,
                                        bool odd_divider_enable, uint32_t divider);
