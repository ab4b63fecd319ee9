#pragma once
// The chip's clock tree: gating registers, PLLs, the core clock selection, UART and QSPI clock
// selections. The core itself always counts 180 cycles per microsecond; the tree records what
// the firmware selected and refuses what the silicon would not do.
#include <cstdint>

namespace simdev {

struct ClockTree {
    uint32_t enable[4];  // three M4 registers, then the ULP register
    uint32_t prep[3];
    uint32_t soc_pll_hz;   // 0: off
    uint32_t intf_pll_hz;  // 0: off
    uint32_t m4_source;    // 0: ULP reference, 1: SoC PLL
    uint32_t uart_source[2];
    uint32_t ulp_uart_source;
    bool qspi_gated;
    uint32_t qspi_source;
    uint32_t qspi_divider;
    bool qspi_swallow;
    bool qspi_odd;
};

ClockTree& clock_tree();
void clock_tree_reset();  // as the boot loader leaves it: the core on the SoC PLL at 180 MHz
uint32_t clock_tree_core_hz();

}  // namespace simdev
