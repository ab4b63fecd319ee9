/*
 * Tests virtual time: SysTick firing and restarting, delivery of late ticks, WFI jumping to the
 * next event, WFI under PRIMASK, the 32-bit cycle counter, and detection of quiescence. count_tick
 * records each tick's time in nanoseconds in the trace and counts it in g_ticks, which
 * install_systick resets. Tests that set a deadline probe clear it again after the run so later
 * tests start without one.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

int g_ticks;

void count_tick() {
    ++g_ticks;
    note("tick at " + std::to_string(sim_clock_now_ns()));
}

// Priority 0xFF makes the tick the least urgent exception.
void install_systick(uint64_t period_ns) {
    g_ticks = 0;
    sim_nvic_set_handler(SimExceptionSysTick, count_tick);
    sim_nvic_set_exception_priority(SimExceptionSysTick, 0xFF);
    sim_systick_start(period_ns);
}

TEST(SimTime, SysTickFiresEveryPeriodAndWfiJumpsToIt) {
    trace().clear();
    sim_cpu_set_deadline_probe([] { return true; });  // ticks alone would be quiescence
    const SimRunResult result = run([] {
        install_systick(ms(1));
        while (g_ticks < 3) {
            sim_cpu_wait_for_interrupt();
        }
        // The new period counts from the restart at 3 ms, so the next ticks come at 3.25 and 3.5
        // ms.
        sim_systick_start(250'000);  // restarting changes the period from now on
        while (g_ticks < 5) {
            sim_cpu_wait_for_interrupt();
        }
        // With SysTick stopped the 10 ms spin adds no ticks, and boot then returns normally.
        sim_systick_stop();
        sim_cpu_spin(ms(10));
    });
    const std::vector<std::string> expected = {"tick at 1000000", "tick at 2000000",
                                               "tick at 3000000", "tick at 3250000",
                                               "tick at 3500000"};
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(g_ticks, 5);
    EXPECT_EQ(result, SimRunResult::Returned);
    sim_cpu_set_deadline_probe(nullptr);
}

TEST(SimTime, LateTicksAreDeliveredOneByOneAndKeepTheirPhase) {
    trace().clear();
    sim_cpu_set_deadline_probe([] { return true; });
    run([] {
        install_systick(ms(1));
        sim_cpu_spin(5'500'000);  // a busy core: five ticks fall due at once
        EXPECT_EQ(g_ticks, 1);    // one pending bit
        // Each WFI delivers one of the remaining due ticks at once without advancing the clock, so
        // after the fifth tick the time is still about 5.5 ms.
        while (g_ticks < 5) {
            sim_cpu_wait_for_interrupt();
        }
        EXPECT_LT(sim_clock_now_ns(), 5'500'100u);
        // The phase is kept: the next tick lands on 6 ms, not 5.5 ms plus a period.
        sim_cpu_wait_for_interrupt();
        EXPECT_EQ(sim_clock_now_ns(), ms(6));

        // After a long stall only the last 100 periods are delivered late.
        const int before = g_ticks;
        sim_cpu_spin(ms(1000));  // the 7 ms tick is taken at its end
        while (sim_clock_now_ns() < ms(1007)) {
            sim_cpu_wait_for_interrupt();
        }
        // The loop stops once the clock reaches 1007 ms, so exactly that on-time tick is counted
        // last.
        EXPECT_EQ(g_ticks - before, 1 + 101 + 1);  // 7 ms, late 906..1006 ms, 1007 ms on time
    });
    sim_cpu_set_deadline_probe(nullptr);
}

// World event that pends IRQ 4, waking a WFI.
void pend_irq(void*) {
    sim_nvic_set_pending(SimExceptionIrq0 + 4);
}

TEST(SimTime, WfiReturnsAfterTheWakingInterruptAtItsTime) {
    run([] {
        sim_nvic_set_handler(SimExceptionIrq0 + 4, [] { note("irq"); });
        sim_nvic_enable_irq(4);
        sim_world_schedule_at(7'500'000, pend_irq, nullptr);
        // Cleared after setup so only output from the WFI below is checked.
        trace().clear();
        sim_cpu_wait_for_interrupt();
        EXPECT_EQ(trace(), std::vector<std::string>{"irq"});
        EXPECT_EQ(sim_clock_now_ns(), 7'500'000u);
        // The cycle counter runs at 180 cycles per microsecond, so 7500 µs gives 1,350,000 cycles.
        EXPECT_EQ(sim_cpu_cycle_count(), 7'500u * 180u);
    });
}

// Under PRIMASK the WFI still returns when IRQ 4 becomes pending at 3 ms, but the handler is never
// entered.
TEST(SimTime, WfiWithPrimaskSetReturnsOnPendingWithoutTakingIt) {
    run([] {
        sim_nvic_set_handler(SimExceptionIrq0 + 4, [] { ADD_FAILURE() << "taken under PRIMASK"; });
        sim_nvic_enable_irq(4);
        sim_cpu_set_primask(1);
        sim_world_schedule_at(ms(3), pend_irq, nullptr);
        sim_cpu_wait_for_interrupt();
        EXPECT_EQ(sim_clock_now_ns(), ms(3));
        EXPECT_TRUE(sim_nvic_is_pending(SimExceptionIrq0 + 4));
        sim_nvic_clear_pending(SimExceptionIrq0 + 4);
    });
}

TEST(SimTime, CycleCounterWrapsAt32Bits) {
    run([] {
        const uint64_t thirty_seconds = 30'000'000'000;
        // 30 s is 5,400,000,000 cycles, above 2^32 = 4,294,967,296. The counter therefore reads
        // 1,105,032,704, which the uint32_t cast reproduces.
        sim_cpu_spin(thirty_seconds);
        EXPECT_EQ(sim_clock_now_ns(), thirty_seconds);
        EXPECT_EQ(sim_cpu_cycle_count(), static_cast<uint32_t>(thirty_seconds * 180 / 1000));
    });
}

// Global so the captureless probe lambda can read it.
int g_deadline_ticks;

struct QuiescenceCase {
    const char* name;
    // Null means no probe. A probe returning true counts the ticks as something still ahead.
    bool (*probe)();
    bool systick;
    const char* message;
};

class SimQuiescence : public testing::TestWithParam<QuiescenceCase> {};

TEST_P(SimQuiescence, IdleCpuWithNothingAheadReturnsInsteadOfHanging) {
    const QuiescenceCase& scenario = GetParam();
    g_deadline_ticks = 3;
    sim_cpu_set_deadline_probe(scenario.probe);
    testing::internal::CaptureStderr();
    // In SysTickUntilDeadlinesEnd the probe is true while fewer than 3 ticks have come. After the
    // 3 ms tick nothing is ahead, hence "at 3 ms".
    const SimRunResult result = run([&] {
        if (scenario.systick) {
            install_systick(ms(1));
        }
        idle_forever();
    });
    sim_cpu_set_deadline_probe(nullptr);
    EXPECT_EQ(result, SimRunResult::Quiescent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), scenario.message);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, SimQuiescence,
    testing::Values(
        QuiescenceCase{"NoEventsAtAll", nullptr, false,
                       "sim: nothing can ever happen again at 0 ms\n"},
        QuiescenceCase{"SysTickWithoutProbe", nullptr, true,
                       "sim: nothing can ever happen again at 0 ms\n"},
        // A deadline keeps the ticks coming until the kernel has nothing left to wait for.
        QuiescenceCase{"SysTickUntilDeadlinesEnd", [] { return g_ticks < g_deadline_ticks; }, true,
                       "sim: nothing can ever happen again at 3 ms\n"},
        // Even a deadline cannot be met without a tick.
        QuiescenceCase{"DeadlineWithoutTick", [] { return true; }, false,
                       "sim: nothing can ever happen again at 0 ms\n"}),
    [](const testing::TestParamInfo<QuiescenceCase>& info) { return info.param.name; });

// Without a probe, SysTick alone would be quiescence at 0 ms. The pending stop event at 500 ms is
// what keeps the clock advancing through the ticks.
TEST(SimTime, PendingDeviceEventIsNotQuiescence) {
    EXPECT_EQ(run([] {
                  install_systick(ms(1));
                  sim_world_schedule_at(
                      ms(500), [](void*) { sim_cpu_stop(1); }, nullptr);
                  idle_forever();
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(g_ticks, 499);  // the stop was scheduled before the 500th tick
}

}  // namespace
