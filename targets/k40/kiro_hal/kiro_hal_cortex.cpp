#include "kiro_hal_cortex.h"

#include <sim/cpu.h>

#include "check.h"

namespace {

constexpr uint32_t kCyclesPerUs = kSimCpuHz / 1'000'000;
// Simulated time one poll of the counter costs; keeps busy-waits finite in virtual time.
constexpr uint64_t kPollCostNs = 100;

uint32_t poll_cycle_counter() {
    sim_cpu_spin(kPollCostNs);
    return sim_cpu_cycle_count();
}

}  // namespace

KiroHalCortexTimer kiro_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint64_t cycles = static_cast<uint64_t>(timeout_us) * kCyclesPerUs;
    kiro_check(cycles <= UINT32_MAX);
    return {sim_cpu_cycle_count(), static_cast<uint32_t>(cycles)};
}

bool kiro_hal_cortex_timer_is_expired(KiroHalCortexTimer timer) {
    return poll_cycle_counter() - timer.start >= timer.value;
}

void kiro_hal_cortex_delay_us(uint32_t us) {
    const KiroHalCortexTimer timer = kiro_hal_cortex_timer_get(us);
    while (!kiro_hal_cortex_timer_is_expired(timer)) {
    }
}
