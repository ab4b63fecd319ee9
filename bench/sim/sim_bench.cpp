// Costs of the simulated core's hot paths.
#include <benchmark/benchmark.h>

#include "sim/cpu.h"
#include "sim/world.h"

namespace {

template <typename Body>
void run_on_core(Body& body) {
    sim_cpu_run([](void* arg) { (*static_cast<Body*>(arg))(); }, &body);
}

void bounce_back(void*) {
    for (;;) {
        sim_context_switch_to_boot();
    }
}

// Boot -> task -> boot: two fiber switches with the execution state saved around each.
void BM_FiberSwitchRoundTrip(benchmark::State& state) {
    SimContext* task = sim_context_create("bounce", bounce_back, nullptr, 1024);
    auto body = [&] {
        for (auto _ : state) {
            sim_context_switch(task);
        }
    };
    run_on_core(body);
    sim_context_destroy(task);
}
BENCHMARK(BM_FiberSwitchRoundTrip);

void BM_YieldPointNothingDue(benchmark::State& state) {
    auto body = [&] {
        sim_world_schedule_in(
            1'000'000'000, [](void*) {}, nullptr);
        for (auto _ : state) {
            sim_cpu_yield_point();
        }
    };
    run_on_core(body);
}
BENCHMARK(BM_YieldPointNothingDue);

// Real time reads the host clock only every few yield points.
void BM_YieldPointRealTimeNothingDue(benchmark::State& state) {
    sim_clock_set_mode(SimClockMode::Real);
    auto body = [&] {
        sim_world_schedule_in(
            1'000'000'000'000, [](void*) {}, nullptr);
        for (auto _ : state) {
            sim_cpu_yield_point();
        }
    };
    run_on_core(body);
}
BENCHMARK(BM_YieldPointRealTimeNothingDue);

// One simulated millisecond of an idle core: WFI jumps to the next tick, the tick's handler
// does nothing.
void BM_IdleVirtualMillisecond(benchmark::State& state) {
    sim_cpu_set_deadline_probe([] { return true; });
    auto body = [&] {
        sim_nvic_set_handler(SimExceptionSysTick, [] {});
        sim_systick_start(1'000'000);
        for (auto _ : state) {
            sim_cpu_wait_for_interrupt();
        }
        state.counters["sim_ms"] = static_cast<double>(sim_clock_now_ns() / 1'000'000);
    };
    run_on_core(body);
    sim_cpu_set_deadline_probe(nullptr);
}
BENCHMARK(BM_IdleVirtualMillisecond);

}  // namespace

BENCHMARK_MAIN();
