/*
 * Tests how a run of the simulated core ends and what survives it. Stop and halt must end the run
 * immediately whether called from boot, a task context, a world event or an exception handler, and
 * returning from boot ends it as Returned. A second run must start with fresh CPU and NVIC state
 * and a clock at zero. The clock stays readable after a run, and events scheduled between runs
 * belong to the next one.
 */
#include <gtest/gtest.h>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

// The context that calls end_the_run.
enum class Where { Boot, Task, World, Handler };
enum class How { Stop, Halt };

struct EndCase {
    const char* name;
    Where where;
    How how;
};

// Global because task entries, world events and handlers are plain functions with no captures. Set
// before each run.
How g_how;

void end_the_run() {
    if (g_how == How::Stop) {
        sim_cpu_stop(42);
    } else {
        sim_cpu_halt();
    }
}

// The yield point after ending proves nothing continues. ADD_FAILURE fires only if the run
// resumed.
void end_and_go_on() {
    end_the_run();
    sim_cpu_yield_point();
    ADD_FAILURE() << "the run went on past a yield point";
}

void end_from_task(void*) {
    end_and_go_on();
}
void end_from_world(void*) {
    end_the_run();
}

class SimRunEnd : public testing::TestWithParam<EndCase> {};

TEST_P(SimRunEnd, StopAndHaltEndTheRunFromAnyContext) {
    const EndCase& scenario = GetParam();
    g_how = scenario.how;
    // Created outside the run and destroyed after it, so the same context object spans the run.
    SimContext* task = sim_context_create("task", end_from_task, nullptr, 512);
    const SimRunResult result = run([&] {
        switch (scenario.where) {
            case Where::Boot:
                end_and_go_on();
                break;
            case Where::Task:
                sim_context_switch(task);
                break;
            case Where::World:
                // The event ends the run 1 ms later. idle_forever never returns, so this case
                // never falls through into Handler.
                sim_world_schedule_in(ms(1), end_from_world, nullptr);
                idle_forever();
            case Where::Handler:
                // IRQ0's handler is end_the_run itself, which ends the run when the pend below
                // takes it.
                sim_nvic_set_handler(SimExceptionIrq0, end_the_run);
                sim_nvic_enable_irq(0);
                sim_nvic_set_pending(SimExceptionIrq0);
                break;
        }
        // Reached only if the boot context resumes after the end.
        ADD_FAILURE() << "the boot context went on";
    });
    if (scenario.how == How::Stop) {
        EXPECT_EQ(result, SimRunResult::Stopped);
        EXPECT_EQ(sim_cpu_stop_code(), 42);
    } else {
        EXPECT_EQ(result, SimRunResult::Halted);
    }
    // After any way of ending, the core is not running and the caller is back outside firmware.
    EXPECT_FALSE(sim_cpu_is_running());
    EXPECT_FALSE(sim_cpu_in_firmware());
    sim_context_destroy(task);
}

INSTANTIATE_TEST_SUITE_P(Contexts, SimRunEnd,
                         testing::Values(EndCase{"StopInBoot", Where::Boot, How::Stop},
                                         EndCase{"StopInTask", Where::Task, How::Stop},
                                         EndCase{"StopInWorld", Where::World, How::Stop},
                                         EndCase{"StopInHandler", Where::Handler, How::Stop},
                                         EndCase{"HaltInBoot", Where::Boot, How::Halt},
                                         EndCase{"HaltInTask", Where::Task, How::Halt},
                                         EndCase{"HaltInWorld", Where::World, How::Halt},
                                         EndCase{"HaltInHandler", Where::Handler, How::Halt}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

TEST(SimRun, BootReturningEndsTheRun) {
    // Outside a run the test is not in firmware. Inside the boot body it is.
    EXPECT_FALSE(sim_cpu_in_firmware());
    bool ran = false;
    EXPECT_EQ(run([&] {
                  ran = true;
                  EXPECT_TRUE(sim_cpu_is_running());
                  EXPECT_TRUE(sim_cpu_in_firmware());
              }),
              SimRunResult::Returned);
    EXPECT_TRUE(ran);
}

// Leaves every kind of state behind: a handler, both masks, an enabled pending IRQ, SysTick, and
// an event 10 ms out. It then spins 5 ms and halts, so the stale event never runs in this run.
void leave_a_mess(void*) {
    sim_nvic_set_handler(SimExceptionIrq0 + 7, [] {});
    sim_cpu_set_basepri(0x20);
    sim_cpu_set_primask(1);
    sim_nvic_enable_irq(7);
    sim_nvic_set_pending(SimExceptionIrq0 + 7);
    sim_systick_start(ms(1));
    sim_world_schedule_in(
        ms(10), [](void*) { note("stale event"); }, nullptr);
    sim_cpu_spin(ms(5));
    sim_cpu_halt();
}

TEST(SimRun, SecondRunStartsOnAFreshCpu) {
    trace().clear();
    SimContext* task = sim_context_create("messy", leave_a_mess, nullptr, 512);
    EXPECT_EQ(run([task] { sim_context_switch(task); }), SimRunResult::Halted);
    // The clock keeps the halted run's 5 ms until the next run starts.
    EXPECT_EQ(sim_clock_now_ns(), ms(5));  // readable after the run

    // Set up between runs: belongs to the next run, on its clock.
    sim_world_schedule_in(
        ms(2), [](void*) { note("next run's event"); }, nullptr);
    testing::internal::CaptureStderr();
    const SimRunResult second = run([] {
        // The second run starts at 0, so the event scheduled between runs fires at 2 ms of this
        // clock. After it, nothing is ahead and the run ends Quiescent at 2 ms.
        EXPECT_EQ(sim_clock_now_ns(), 0u);
        EXPECT_EQ(sim_context_current(), nullptr);
        EXPECT_EQ(sim_cpu_get_ipsr(), 0u);
        EXPECT_EQ(sim_cpu_get_primask(), 0u);
        EXPECT_EQ(sim_cpu_get_basepri(), 0u);
        EXPECT_FALSE(sim_nvic_is_irq_enabled(7));
        EXPECT_FALSE(sim_nvic_is_pending(SimExceptionIrq0 + 7));
        idle_forever();
    });
    EXPECT_EQ(second, SimRunResult::Quiescent);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sim: nothing can ever happen again at 2 ms\n");
    // Only the event set up between runs appears; the first run's 10 ms event is gone.
    EXPECT_EQ(trace(), std::vector<std::string>{"next run's event"});
    sim_context_destroy(task);
}

}  // namespace
