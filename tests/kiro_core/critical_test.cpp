// The critical section in its three settings: thread, interrupt, before the scheduler.
#include <gtest/gtest.h>

#include <array>

#include "kiro/core/critical.h"
#include "firmware_run.h"

namespace {

constexpr uint32_t kProbeIrq = 7;
// The BASEPRI value that a critical section sets inside an interrupt; priorities numerically below
// it stay able to preempt.
constexpr uint32_t kKernelCallMaxPriority = 0x14;

int probe_interrupts;
void count_probe_interrupt() {
    probe_interrupts++;
}

// Enters twice, raises the probe interrupt, and notes after each exit whether it was taken.
std::array<int, 3> probe_through_nested_sections() {
    probe_interrupts = 0;
    std::array<int, 3> seen{};
    const __KiroCriticalInfo outer = __kiro_critical_enter();
    const __KiroCriticalInfo inner = __kiro_critical_enter();
    // Raised inside both sections: it must stay pending, because seen[0] and seen[1] are both
    // expected to be 0.
    k40test::raise_interrupt(kProbeIrq, count_probe_interrupt);
    seen[0] = probe_interrupts;
    __kiro_critical_exit(inner);
    seen[1] = probe_interrupts;
    __kiro_critical_exit(outer);
    // Gives the simulated core a point at which to take the interrupt that is now unmasked, before
    // seen[2] is read.
    sim_cpu_yield_point();
    seen[2] = probe_interrupts;
    return seen;
}

TEST(KiroCritical, NestedSectionsHoldInterruptsUntilTheOutermostExit) {
    static std::array<int, 3> in_task, before_scheduler;
    static bool task_info_kernel_running, boot_info_kernel_running;

    // The first enter/exit pair only records kernel_running, which is true under the scheduler and
    // false in the boot context.
    ASSERT_EQ(k40test::run_in_task([] {
                  const __KiroCriticalInfo info = __kiro_critical_enter();
                  task_info_kernel_running = info.kernel_running;
                  __kiro_critical_exit(info);
                  in_task = probe_through_nested_sections();
              }),
              SimRunResult::Stopped);
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  const __KiroCriticalInfo info = __kiro_critical_enter();
                  boot_info_kernel_running = info.kernel_running;
                  __kiro_critical_exit(info);
                  before_scheduler = probe_through_nested_sections();
              }),
              SimRunResult::Returned);

    EXPECT_TRUE(task_info_kernel_running);
    // The same {0, 0, 1} is expected in both settings: the inner exit releases nothing, and only
    // the outermost exit lets the probe in.
    EXPECT_EQ(in_task, (std::array<int, 3>{0, 0, 1}));
    EXPECT_FALSE(boot_info_kernel_running);
    EXPECT_EQ(before_scheduler, (std::array<int, 3>{0, 0, 1}));
}

TEST(KiroCritical, InAnInterruptEachPairRestoresTheMaskItSaved) {
    static std::array<uint32_t, 4> basepri;  // before, in outer, in inner, after inner exit
    static uint32_t basepri_after;
    static bool from_isr;
    static int urgent_inside, lower_inside, lower_after;
    static int urgent, lower;

    ASSERT_EQ(k40test::run_in_task([] {
                  // The outer handler runs at priority 0x40, with BASEPRI still 0 when it starts.
                  k40test::raise_interrupt(
                      5,
                      [] {
                          basepri[0] = sim_cpu_get_basepri();
                          const __KiroCriticalInfo outer = __kiro_critical_enter();
                          from_isr = outer.from_isr;
                          basepri[1] = sim_cpu_get_basepri();
                          const __KiroCriticalInfo inner = __kiro_critical_enter();
                          basepri[2] = sim_cpu_get_basepri();
                          // More urgent than kernel-call level: still taken. Less urgent: held.
                          k40test::raise_interrupt(
                              9, [] { urgent++; }, 0x10);
                          k40test::raise_interrupt(
                              10, [] { lower++; }, 0x30);
                          urgent_inside = urgent;
                          lower_inside = lower;
                          // The inner exit restores the 0x14 the inner enter saw, not 0; only the
                          // outer exit brings back the 0 it saved.
                          __kiro_critical_exit(inner);
                          basepri[3] = sim_cpu_get_basepri();
                          __kiro_critical_exit(outer);
                          basepri_after = sim_cpu_get_basepri();
                          // With BASEPRI back at 0, the held 0x30 interrupt, which is more urgent
                          // than this 0x40 handler, can preempt at the yield point.
                          sim_cpu_yield_point();
                          lower_after = lower;
                      },
                      0x40);
              }),
              SimRunResult::Stopped);

    EXPECT_TRUE(from_isr);
    EXPECT_EQ(basepri, (std::array<uint32_t, 4>{0, kKernelCallMaxPriority, kKernelCallMaxPriority,
                                                kKernelCallMaxPriority}));
    EXPECT_EQ(basepri_after, 0u);
    EXPECT_EQ(urgent_inside, 1);
    EXPECT_EQ(lower_inside, 0);
    EXPECT_EQ(lower_after, 1);
}

}  // namespace
