// SysTick and the cycle counter, both derived from the simulation clock.
#include "cpu_internal.h"

namespace sim {
namespace {

struct SysTickState {
    uint64_t period_ns;
    uint64_t next_ns;
    SimEventId event;
};
SysTickState g_systick;

void schedule_tick(uint64_t at_ns);

void on_tick(void*) {
    g_systick.event = 0;
    sim_nvic_set_pending(SimExceptionSysTick);
    // Ticks keep their phase; ticks missed while the host lagged (real time) are lost, as a
    // pending bit cannot count them.
    uint64_t next = g_systick.next_ns + g_systick.period_ns;
    const uint64_t now = g_hot.now_ns;
    if (next <= now) {
        next = now + g_systick.period_ns - (now - g_systick.next_ns) % g_systick.period_ns;
    }
    schedule_tick(next);
}

void schedule_tick(uint64_t at_ns) {
    g_systick.next_ns = at_ns;
    g_systick.event = sim_world_schedule_at(at_ns, on_tick, nullptr);
}

}  // namespace

bool systick_is_scheduled() { return g_systick.event != 0; }

void systick_reset() { g_systick = SysTickState{}; }

}  // namespace sim

using namespace sim;

void sim_systick_start(uint64_t period_ns) {
    if (period_ns == 0) {
        fatal("SysTick period of zero");
    }
    sim_systick_stop();
    g_systick.period_ns = period_ns;
    const uint64_t now = cpu_running() ? sim_clock_now_ns() : 0;
    schedule_tick(now + period_ns);
}

void sim_systick_stop() {
    if (g_systick.event != 0) {
        sim_world_cancel(g_systick.event);
        g_systick.event = 0;
    }
}

uint32_t sim_cpu_cycle_count() {
    constexpr uint64_t kCyclesPerUs = kSimCpuHz / 1'000'000;
    const uint64_t ns = sim_clock_now_ns();
    return static_cast<uint32_t>(ns / 1000 * kCyclesPerUs + ns % 1000 * kCyclesPerUs / 1000);
}
