// SysTick and the cycle counter, both derived from the simulation clock.
#include "cpu_internal.h"

namespace sim {
namespace {

// How far the ticks may fall behind the clock (real time, host busy) and still be delivered.
constexpr uint64_t kMaxLateTicks = 100;

struct SysTickState {
    uint64_t period_ns;
    uint64_t nominal_ns;  // when the next tick is due on the tick grid
    SimEventId event;
};
SysTickState g_systick;

void schedule_tick(uint64_t now);

void on_tick(void*) {
    g_systick.event = 0;
    sim_nvic_set_pending(SimExceptionSysTick);
    g_systick.nominal_ns += g_systick.period_ns;
    schedule_tick(g_hot.now_ns);
}

// When the host fell behind (real time), late ticks follow each other one clock reading
// apart, so that each can be taken before the next sets the pending bit again. After a long
// stall (a debugger, a suspended process) whole periods are skipped and those ticks are lost.
void schedule_tick(uint64_t now) {
    const uint64_t late_limit = kMaxLateTicks * g_systick.period_ns;
    if (now > g_systick.nominal_ns + late_limit) {
        const uint64_t behind = now - g_systick.nominal_ns - late_limit;
        g_systick.nominal_ns += behind / g_systick.period_ns * g_systick.period_ns;
    }
    const uint64_t at = g_systick.nominal_ns > now ? g_systick.nominal_ns : now + 1;
    g_systick.event = sim_world_schedule_at(at, on_tick, nullptr);
}

}  // namespace

bool systick_is_scheduled() {
    return g_systick.event != 0;
}

void systick_reset() {
    g_systick = SysTickState{};
}

}  // namespace sim

using namespace sim;

void sim_systick_start(uint64_t period_ns) {
    if (period_ns == 0) {
        fatal("SysTick period of zero");
    }
    sim_systick_stop();
    g_systick.period_ns = period_ns;
    const uint64_t now = cpu_running() ? sim_clock_now_ns() : 0;
    g_systick.nominal_ns = now + period_ns;
    schedule_tick(now);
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
