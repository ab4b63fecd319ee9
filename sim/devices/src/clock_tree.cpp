/*
 * Keeps one ClockTree. Reset zeroes it, then runs the core from the SoC PLL at kSimCpuHz with QSPI
 * gated.
 */
#include "sim/devices/clock_tree.h"

#include "sim/cpu.h"

namespace simdev {
namespace {

constinit ClockTree tree;

}  // namespace

ClockTree& clock_tree() {
    return tree;
}

void clock_tree_reset() {
    tree = ClockTree{};
    tree.soc_pll_hz = kSimCpuHz;
    tree.m4_source = 1;
    tree.qspi_gated = true;
}

uint32_t clock_tree_core_hz() {
    constexpr uint32_t kReferenceHz = 40'000'000;
    // Any m4_source other than 1 gives the 40 MHz reference.
    return tree.m4_source == 1 ? tree.soc_pll_hz : kReferenceHz;
}

}  // namespace simdev
