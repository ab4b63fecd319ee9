// Kernel queries, delays and the scheduler lock, on the kernel in virtual time.
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>
#include <sim/world.h>

#include <array>

#include "firmware_run.h"
#include "kiro/core/kernel.h"

namespace {

bool is_irq_or_masked_with_primask() {
    // PRIMASK is set only around the query and cleared again before returning.
    sim_cpu_set_primask(1);
    const bool result = kiro_kernel_is_irq_or_masked();
    sim_cpu_set_primask(0);
    return result;
}

TEST(KiroDelay, MillisecondDelayBlocksOneExtraTick) {
    struct Case {
        uint32_t ms;
        uint32_t ticks;
    };
    // Each delay lasts one tick longer than the milliseconds asked for: 1 ms takes 2 ticks and 10
    // ms takes 11.
    static constexpr std::array<Case, 3> cases = {{{1, 2}, {2, 3}, {10, 11}}};
    static std::array<uint32_t, cases.size()> elapsed;

    ASSERT_EQ(k40test::run_in_task([] {
                  for (size_t i = 0; i < cases.size(); i++) {
                      const uint32_t start = kiro_get_tick();
                      kiro_delay_ms(cases[i].ms);
                      elapsed[i] = kiro_get_tick() - start;
                  }
              }),
              SimRunResult::Stopped);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(elapsed[i], cases[i].ticks) << cases[i].ms;
}

TEST(KiroDelay, ZeroMillisecondsYieldsToAnEqualPriorityTask) {
    static bool other_ran;
    static bool ran_before_delay;
    static bool ran_after_delay;
    static uint32_t ticks_passed;

    ASSERT_EQ(k40test::run_in_task([] {
                  // "Other" has the same priority, 16, so it only runs once the test task yields;
                  // ran_before_delay is expected to be false.
                  k40test::start_task("Other", 16, [] { other_ran = true; });
                  ran_before_delay = other_ran;
                  const uint32_t start = kiro_get_tick();
                  // A zero delay yields without blocking: the other task runs, and ticks_passed
                  // stays 0.
                  kiro_delay_ms(0);
                  ran_after_delay = other_ran;
                  ticks_passed = kiro_get_tick() - start;
              }),
              SimRunResult::Stopped);
    EXPECT_FALSE(ran_before_delay);
    EXPECT_TRUE(ran_after_delay);
    EXPECT_EQ(ticks_passed, 0u);
}

// Where the caller cannot block, the delay is a busy wait of the full time.
TEST(KiroDelay, BusyWaitsBeforeTheSchedulerAndInInterrupts) {
    static uint64_t five_ms_before_scheduler_ns;
    static uint64_t zero_ms_before_scheduler_ns;
    static uint64_t two_ms_in_interrupt_ns;

    // Before the scheduler, 5 ms must take between 5 ms and 5.01 ms of simulated time, and 0 ms
    // must take none.
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  uint64_t start = sim_clock_now_ns();
                  kiro_delay_ms(5);
                  five_ms_before_scheduler_ns = sim_clock_now_ns() - start;
                  start = sim_clock_now_ns();
                  kiro_delay_ms(0);
                  zero_ms_before_scheduler_ns = sim_clock_now_ns() - start;
              }),
              SimRunResult::Returned);
    ASSERT_EQ(k40test::run_in_task([] {
                  // Inside an interrupt, the 2 ms delay must likewise be spent in full, within 10
                  // µs.
                  k40test::raise_interrupt(3, [] {
                      const uint64_t start = sim_clock_now_ns();
                      kiro_delay_ms(2);
                      two_ms_in_interrupt_ns = sim_clock_now_ns() - start;
                  });
              }),
              SimRunResult::Stopped);

    EXPECT_GE(five_ms_before_scheduler_ns, 5'000'000u);
    EXPECT_LT(five_ms_before_scheduler_ns, 5'010'000u);
    EXPECT_EQ(zero_ms_before_scheduler_ns, 0u);
    EXPECT_GE(two_ms_in_interrupt_ns, 2'000'000u);
    EXPECT_LT(two_ms_in_interrupt_ns, 2'010'000u);
}

TEST(KiroKernel, IrqOrMaskedDependsOnContextAndScheduler) {
    static bool boot_plain, boot_masked, task_plain, task_masked, in_interrupt;

    ASSERT_EQ(k40test::run_before_scheduler([] {
                  boot_plain = kiro_kernel_is_irq_or_masked();
                  boot_masked = is_irq_or_masked_with_primask();
              }),
              SimRunResult::Returned);
    ASSERT_EQ(k40test::run_in_task([] {
                  task_plain = kiro_kernel_is_irq_or_masked();
                  task_masked = is_irq_or_masked_with_primask();
                  k40test::raise_interrupt(4,
                                           [] { in_interrupt = kiro_kernel_is_irq_or_masked(); });
              }),
              SimRunResult::Stopped);

    EXPECT_FALSE(boot_plain);
    EXPECT_FALSE(boot_masked) << "masking before the scheduler does not count";
    EXPECT_FALSE(task_plain);
    EXPECT_TRUE(task_masked);
    EXPECT_TRUE(in_interrupt);
}

TEST(KiroKernelLock, LockTwiceThenRestoreInReverseLeavesTheSchedulerRunning) {
    static std::array<int32_t, 4> results;
    static bool suspended_while_locked;
    static bool running_at_end;

    ASSERT_EQ(k40test::run_in_task([] {
                  // Each lock returns the state it found: 0 when unlocked and 1 when already
                  // locked. Restoring in reverse returns 1 and then 0, which leaves the scheduler
                  // running.
                  results[0] = kiro_kernel_lock();
                  results[1] = kiro_kernel_lock();
                  suspended_while_locked = xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED;
                  results[2] = kiro_kernel_restore_lock(results[1]);
                  results[3] = kiro_kernel_restore_lock(results[0]);
                  running_at_end = kiro_kernel_is_running();
              }),
              SimRunResult::Stopped);

    EXPECT_EQ(results, (std::array<int32_t, 4>{0, 1, 1, 0}));
    EXPECT_TRUE(suspended_while_locked);
    EXPECT_TRUE(running_at_end);
}

TEST(KiroKernelLock, HoldsOffOtherTasksUntilRestored) {
    static int high_runs;
    static int runs_before, runs_while_locked, runs_after;

    ASSERT_EQ(k40test::run_in_task([] {
                  // "High" (priority 17) wakes every tick and would preempt the test task if the
                  // lock did not hold it off.
                  k40test::start_task("High", 17, [] {
                      for (;;) {
                          high_runs++;
                          vTaskDelay(1);
                      }
                  });
                  const int32_t lock = kiro_kernel_lock();
                  runs_before = high_runs;
                  // With 1 ms ticks, as the delay cases show, 3000 µs spans three ticks;
                  // runs_while_locked must still equal runs_before.
                  kiro_delay_us(3000);  // three ticks arrive while locked
                  runs_while_locked = high_runs;
                  kiro_kernel_restore_lock(lock);
                  runs_after = high_runs;
              }),
              SimRunResult::Stopped);

    EXPECT_EQ(runs_while_locked, runs_before);
    EXPECT_GT(runs_after, runs_while_locked);
}

TEST(KiroKernelLock, RefusesWithoutARunningSchedulerAndForUnknownStates) {
    static std::array<int32_t, 3> before_scheduler;
    static bool still_not_started;
    static int32_t unknown_state;
    static bool running_after_unknown;

    ASSERT_EQ(k40test::run_before_scheduler([] {
                  // Before the scheduler starts, locking and restoring to either state all return
                  // -1, and the scheduler stays in the not-started state.
                  before_scheduler = {kiro_kernel_lock(), kiro_kernel_restore_lock(0),
                                      kiro_kernel_restore_lock(1)};
                  still_not_started = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED;
              }),
              SimRunResult::Returned);
    ASSERT_EQ(k40test::run_in_task([] {
                  // A state other than 0 or 1 returns KiroStatusError, and the scheduler keeps
                  // running.
                  unknown_state = kiro_kernel_restore_lock(2);
                  running_after_unknown = kiro_kernel_is_running();
              }),
              SimRunResult::Stopped);

    EXPECT_EQ(before_scheduler, (std::array<int32_t, 3>{-1, -1, -1}));
    EXPECT_TRUE(still_not_started);
    EXPECT_EQ(unknown_state, KiroStatusError);
    EXPECT_TRUE(running_after_unknown);
}

}  // namespace
