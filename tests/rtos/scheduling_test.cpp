// Scheduling: preemption, time slicing, suspension of the scheduler, the system-state snapshot
// and reproducibility, all exact to the tick in virtual time.
#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "scenario.h"
#include "semphr.h"
#include "sim/world.h"
#include "task.h"
#include "timers.h"
#include "trace.h"

using k40test::end_scenario;
using k40test::run_scenario;
using k40test::spawn;
using k40test::Trace;

namespace {

// A tick is 1 ms here (the quiescence test divides nanoseconds by 1'000'000), so 100'000 ns is a
// tenth of one.
constexpr uint64_t kSpinNs = 100'000;  // a tenth of a tick of busy work
constexpr uint32_t kIrq = 5;

// Spins in tenth-of-a-tick steps so virtual time advances; it returns at the first check on or
// after tick.
void spin_until_tick(TickType_t tick) {
    while (xTaskGetTickCount() < tick)
        sim_cpu_spin(kSpinNs);
}

// Globals because the interrupt handler cannot capture.
SemaphoreHandle_t g_semaphore;
Trace* g_trace;

// Gives, records "isr", then yields if a task was woken, so the woken task runs when the interrupt
// returns and before the interrupted task's next line.
void give_from_isr() {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(g_semaphore, &woken);
    g_trace->add("isr");
    portYIELD_FROM_ISR(woken);
}

struct GiveCase {
    const char* name;
    void (*give)();
    const char* expected;
};

class KernelPreemptionByGive : public testing::TestWithParam<GiveCase> {};

// high (3) blocks on the take at once; low (2) spins to tick 2 and gives. In both cases high must
// appear before "low next", at the same tick.
TEST_P(KernelPreemptionByGive, WokenHigherPriorityTaskRunsBeforeTheGiversNextLine) {
    Trace trace;
    g_trace = &trace;
    const SimRunResult result = run_scenario([&] {
        g_semaphore = xSemaphoreCreateBinary();
        k40test::install_irq(kIrq, 0x20, give_from_isr);
        spawn("high", 3, [&] {
            xSemaphoreTake(g_semaphore, portMAX_DELAY);
            trace.add("high");
        });
        spawn("low", 2, [&] {
            spin_until_tick(2);
            trace.add("low gives");
            GetParam().give();
            trace.add("low next");
            end_scenario();
        });
    });
    // Deleted after the run because the semaphore outlives the scenario.
    vSemaphoreDelete(g_semaphore);
    EXPECT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(trace.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Givers, KernelPreemptionByGive,
    testing::Values(GiveCase{"FromTask", [] { xSemaphoreGive(g_semaphore); },
                             "2:low gives 2:high 2:low next"},
                    GiveCase{"FromInterrupt", [] { sim_nvic_set_pending(SimExceptionIrq0 + kIrq); },
                             "2:low gives 2:isr 2:high 2:low next"}),
    [](const testing::TestParamInfo<GiveCase>& info) { return std::string(info.param.name); });

// Each task notes the ticks at which it finds itself running.
void record_ticks(Trace& trace, const char* name, TickType_t until) {
    // The starting value is never a tick reached in these runs, so the first tick a task sees is
    // always recorded.
    TickType_t seen = portMAX_DELAY;
    // Records each tick once, on the first check of that tick, then spins on until the tick count
    // reaches until.
    for (TickType_t now = xTaskGetTickCount(); now < until; now = xTaskGetTickCount()) {
        if (now != seen) {
            trace.add(name);
            seen = now;
        }
        sim_cpu_spin(kSpinNs);
    }
}

// A and B share priority 2 and each spins the whole time, so the scheduler hands the core over at
// every tick: A first, since it was created first.
TEST(KernelTimeSlicing, EqualPrioritiesTakeTurnsEveryTick) {
    Trace trace;
    const SimRunResult result = run_scenario([&] {
        spawn("A", 2, [&] { record_ticks(trace, "A", 6); });
        spawn("B", 2, [&] {
            record_ticks(trace, "B", 6);
            end_scenario();
        });
    });
    EXPECT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(trace.str(), "0:A 1:B 2:A 3:B 4:A 5:B");
}

TEST(KernelTimeSlicing, LowerPriorityRunsWhileTheHigherOnesAreBlocked) {
    Trace trace;
    // Three rounds with a delay of 2 make H1 and H2 run at ticks 0, 2 and 4.
    auto periodic = [&](const char* name) {
        for (int round = 0; round < 3; ++round) {
            trace.add(name);
            vTaskDelay(2);
        }
    };
    const SimRunResult result = run_scenario([&] {
        spawn("H1", 3, [&] { periodic("H1"); });
        spawn("H2", 3, [&] { periodic("H2"); });
        // L gets the core only after both H tasks delay, so it is last at even ticks and alone at
        // odd ones.
        spawn("L", 1, [&] {
            record_ticks(trace, "L", 6);
            end_scenario();
        });
    });
    EXPECT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(trace.str(), "0:H1 0:H2 0:L 1:L 2:H1 2:H2 2:L 3:L 4:H1 4:H2 4:L 5:L");
}

TEST(KernelSchedulerSuspension, HoldsBackAWokenHigherPriorityTaskUntilResume) {
    Trace trace;
    SemaphoreHandle_t semaphore = nullptr;
    BaseType_t resume_switched = pdFALSE;
    const SimRunResult result = run_scenario([&] {
        semaphore = xSemaphoreCreateBinary();
        spawn("high", 3, [&] {
            xSemaphoreTake(semaphore, portMAX_DELAY);
            trace.add("high");
        });
        spawn("low", 2, [&] {
            // With the scheduler suspended the give readies high, but no switch happens until
            // xTaskResumeAll.
            vTaskSuspendAll();
            xSemaphoreGive(semaphore);
            trace.add("low gave");
            // 25 spins are 2.5 ms; the ticks that arrive are held pending and not counted until
            // resume.
            for (int i = 0; i < 25; ++i)
                sim_cpu_spin(kSpinNs);  // two ticks arrive meanwhile
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
            trace.add("low resumes");
            // Resuming counts the two held ticks and switches to high, so it reports pdTRUE.
            resume_switched = xTaskResumeAll();
            trace.add("low next");
            end_scenario();
        });
    });
    vSemaphoreDelete(semaphore);
    EXPECT_EQ(result, SimRunResult::Returned);
    // The tick count stands still while suspended and catches up on resume.
    EXPECT_EQ(trace.str(), "0:low gave 0:low resumes 2:high 2:low next");
    EXPECT_EQ(resume_switched, pdTRUE);
}

// Six tasks exist: the four made here, the idle task "(-_-)" at 0 and "TimersSrv" at 30. observer
// spins 15 tenth-ticks before taking the snapshot.
TEST(KernelSystemState, SnapshotListsEveryTaskWithStateAndRunTime) {
    static StaticTask_t static_tcb;
    static StackType_t static_stack[256];
    TaskHandle_t suspended = nullptr;
    TaskHandle_t ready = nullptr;
    TaskHandle_t observer = nullptr;
    TaskStatus_t status[8] = {};
    std::string names[8];  // the tasks' memory is gone once the scenario ends
    UBaseType_t count = 0;
    uint32_t total_run_time = 0;
    UBaseType_t reported_tasks = 0;
    const SimRunResult result = run_scenario([&] {
        spawn("delayed", 4, [&] { vTaskDelay(100); });
        // Created with a known stack so the reported stack base and end can be checked: 256
        // entries end at base + 255.
        suspended = xTaskCreateStatic([](void*) { vTaskSuspend(nullptr); }, "suspended", 256,
                                      nullptr, 3, static_stack, &static_tcb);
        // At priority 1, below the spinning observer, it never runs before the snapshot, so its
        // run time stays 0.
        ready = spawn("ready", 1, [] {});
        observer = spawn("observer", 2, [&] {
            for (int i = 0; i < 15; ++i)
                sim_cpu_spin(kSpinNs);
            reported_tasks = uxTaskGetNumberOfTasks();
            count = uxTaskGetSystemState(status, 8, &total_run_time);
            for (UBaseType_t i = 0; i < count; ++i)
                names[i] = status[i].pcTaskName;
            end_scenario();
        });
    });
    ASSERT_EQ(result, SimRunResult::Returned);
    // ASSERT stops here so the loops below never read past the filled entries.
    ASSERT_EQ(count, 6U);
    EXPECT_EQ(reported_tasks, 6U);
    struct Expected {
        const char* name;
        eTaskState state;
        UBaseType_t priority;
    };
    const Expected expected[] = {{"observer", eRunning, 2},    {"ready", eReady, 1},
                                 {"(-_-)", eReady, 0},         {"delayed", eBlocked, 4},
                                 {"suspended", eSuspended, 3}, {"TimersSrv", eBlocked, 30}};
    // The per-task run times must add up to at most the total and fall short of it by no more than
    // 1000.
    uint32_t sum_of_run_times = 0;
    for (const Expected& want : expected) {
        const TaskStatus_t* found = nullptr;
        for (UBaseType_t i = 0; i < count; ++i) {
            // Names are unique, so at most one entry matches.
            if (names[i] == want.name)
                found = &status[i];
        }
        ASSERT_NE(found, nullptr) << want.name;
        EXPECT_EQ(found->eCurrentState, want.state) << want.name;
        EXPECT_EQ(found->uxCurrentPriority, want.priority) << want.name;
        EXPECT_GT(found->usStackHighWaterMark, 0U) << want.name;
        sum_of_run_times += found->ulRunTimeCounter;
    }
    for (UBaseType_t i = 0; i < count; ++i) {
        if (status[i].xHandle == observer) {
            // 1.5 ms of spinning at 180 MHz.
            EXPECT_GE(status[i].ulRunTimeCounter, 270'000U);
        }
        if (status[i].xHandle == suspended) {
            EXPECT_EQ(status[i].pxStackBase, static_stack);
            EXPECT_EQ(status[i].pxEndOfStack, static_stack + 255);
        }
        if (status[i].xHandle == ready) {
            EXPECT_EQ(status[i].ulRunTimeCounter, 0U);
        }
    }
    EXPECT_LE(sum_of_run_times, total_run_time);
    EXPECT_GE(sum_of_run_times + 1000, total_run_time);
}

TEST(KernelSystemState, SnapshotNeedsRoomForEveryTask) {
    // Starts at 99 so that a call that never ran would not pass as 0.
    UBaseType_t count = 99;
    run_scenario([&] {
        spawn("only", 1, [&] {
            TaskStatus_t status[2];
            // With room for fewer than all tasks the snapshot fills nothing and returns 0.
            count = uxTaskGetSystemState(status, 2, nullptr);  // three tasks exist
            end_scenario();
        });
    });
    EXPECT_EQ(count, 0U);
}

// The kernel tells the simulated core when nothing can ever happen again: every task waits
// without a time-out and no timer runs. A running timer keeps the system alive.
TEST(KernelQuiescence, OnlyWhenNoTaskOrTimerHasADeadline) {
    // sleeper delays 7 ticks and then waits forever with no timeout, so the run ends Quiescent
    // with the clock at 7 ms.
    SemaphoreHandle_t never = nullptr;
    uint64_t quiet_at_ns = 0;
    const SimRunResult idle = run_scenario([&] {
        never = xSemaphoreCreateBinary();
        spawn("sleeper", 1, [&] {
            vTaskDelay(7);
            xSemaphoreTake(never, portMAX_DELAY);
        });
    });
    quiet_at_ns = sim_clock_now_ns();
    EXPECT_EQ(idle, SimRunResult::Quiescent);
    // 7'000'000 ns divided by 1'000'000 gives tick 7.
    EXPECT_EQ(quiet_at_ns / 1'000'000, 7U);

    // Static because the timer callback cannot capture.
    static TickType_t fired_at;
    static StaticTimer_t timer_memory;
    // starter blocks forever on the semaphore left from the first run, but the one-shot 50-tick
    // timer is still pending, so the run goes on until its callback ends the scenario at tick 50.
    const SimRunResult with_timer = run_scenario([&] {
        TimerHandle_t timer = xTimerCreateStatic(
            "end", 50, pdFALSE, nullptr,
            [](TimerHandle_t) {
                fired_at = xTaskGetTickCount();
                end_scenario();
            },
            &timer_memory);
        // The timer handle is a local of the outer lambda, so it is captured by value.
        spawn("starter", 1, [&, timer] {
            xTimerStart(timer, 0);
            xSemaphoreTake(never, portMAX_DELAY);
        });
    });
    // Deleted only after both runs, since the second one reuses the semaphore from the first.
    vSemaphoreDelete(never);
    EXPECT_EQ(with_timer, SimRunResult::Returned);
    EXPECT_EQ(fired_at, 50U);
}

// Producer and consumer on a queue, two spinning tasks sharing a priority, periodic delays and
// an interrupt: the trace of a run, with ticks, must repeat exactly.
std::string mixed_scenario_trace() {
    Trace trace;
    g_trace = &trace;
    QueueHandle_t queue = nullptr;
    run_scenario([&] {
        queue = xQueueCreate(2, sizeof(int));
        // The handler only records "irq"; it is raised by the producer right after it puts item 3.
        k40test::install_irq(kIrq, 0x20, [] { g_trace->add("irq"); });
        spawn("producer", 3, [&] {
            for (int i = 0; i < 6; ++i) {
                xQueueSend(queue, &i, portMAX_DELAY);
                trace.add("put " + std::to_string(i));
                if (i == 3)
                    sim_nvic_set_pending(SimExceptionIrq0 + kIrq);
                vTaskDelay(1);
            }
        });
        spawn("consumer", 2, [&] {
            for (int i = 0; i < 6; ++i) {
                int value = 0;
                xQueueReceive(queue, &value, portMAX_DELAY);
                trace.add("got " + std::to_string(value));
                // Each item costs the consumer 0.3 ms of busy work, which shifts how the
                // equal-priority spinners A and B interleave.
                sim_cpu_spin(300'000);
            }
        });
        spawn("A", 1, [&] { record_ticks(trace, "A", 8); });
        spawn("B", 1, [&] {
            record_ticks(trace, "B", 8);
            end_scenario();
        });
    });
    vQueueDelete(queue);
    // The end time in nanoseconds is appended, so any change in timing shows up as well as any
    // change in order.
    return trace.str() + " end@" + std::to_string(sim_clock_now_ns());
}

TEST(KernelDeterminism, SameScenarioGivesTheSameTraceTwice) {
    const std::string first = mixed_scenario_trace();
    const std::string second = mixed_scenario_trace();
    EXPECT_EQ(first, second);
    // Checking for "irq" and "got 5" confirms that the run reached the interrupt and the last
    // item, not merely that two runs matched.
    EXPECT_NE(first.find("irq"), std::string::npos);
    EXPECT_NE(first.find("got 5"), std::string::npos);
}

}  // namespace
