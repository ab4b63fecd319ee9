/*
 * Exercises the thread flag API on the current thread and between threads. Set returns the
 * resulting flags and wait returns the flags it saw. A failed wait reports ErrorResource or
 * ErrorTimeout depending on its timeout, and a wait clears only the flags it asked for unless
 * NoClear is given. The tests also cover collecting flags for WaitAll across separate sets, a
 * fixed deadline for timed waits, argument errors, and behaviour inside an interrupt handler.
 */
#include <gtest/gtest.h>

#include "firmware_run.h"
#include "kiro/core/thread.h"

namespace {

TEST(KiroThreadFlags, FailedWaitIsResourceWithoutTimeoutAndTimeoutAfterIt) {
    k40test::run_thread_test([] {
        EXPECT_EQ(kiro_thread_flags_wait(0x1, KiroFlagWaitAny, 0), KiroFlagErrorResource);
        const uint32_t start = kiro_get_tick();
        // A timeout of 5 turns the failure into ErrorTimeout after exactly 5 ticks.
        EXPECT_EQ(kiro_thread_flags_wait(0x1, KiroFlagWaitAny, 5), KiroFlagErrorTimeout);
        EXPECT_EQ(kiro_get_tick() - start, 5u);

        // Flags that do not satisfy the wait do not count as success either.
        kiro_thread_flags_set(kiro_thread_get_current_id(), 0x2);
        EXPECT_EQ(kiro_thread_flags_wait(0x1, KiroFlagWaitAny, 0), KiroFlagErrorResource);
    });
}

TEST(KiroThreadFlags, SetReturnsTheFlagsAndWaitClearsOnlyWhatItAskedFor) {
    k40test::run_thread_test([] {
        const KiroThreadId self = kiro_thread_get_current_id();
        EXPECT_EQ(kiro_thread_flags_set(self, 0x1), 0x1u);
        // The result of set is the flags after setting: 0x1 | 0x4 = 0x5.
        EXPECT_EQ(kiro_thread_flags_set(self, 0x4), 0x5u);

        // With NoClear the wait returns every pending flag (0x5), not just the mask, and leaves
        // them set.
        EXPECT_EQ(kiro_thread_flags_wait(0x1, KiroFlagWaitAny | KiroFlagNoClear, 0), 0x5u);
        // A wait ends on a notification; the flags it kept are seen again with the next one.
        EXPECT_EQ(kiro_thread_flags_set(self, 0x2), 0x7u);
        // This wait returns 0x7 but clears only 0x4; the next set shows 0x3 | 0x8 = 0xB.
        EXPECT_EQ(kiro_thread_flags_wait(0x4, KiroFlagWaitAny, 0), 0x7u);
        EXPECT_EQ(kiro_thread_flags_set(self, 0x8), 0xBu);
        EXPECT_EQ(kiro_thread_flags_wait(0x4, KiroFlagWaitAny, 0), KiroFlagErrorResource);
    });
}

TEST(KiroThreadFlags, WaitForAllCollectsFlagsFromSeparateSets) {
    k40test::run_thread_test([] {
        const KiroThreadId waiter = kiro_thread_get_current_id();
        KiroThread* setter = k40test::start_thread("Setter", [waiter] {
            kiro_delay_tick(2);
            kiro_thread_flags_set(waiter, 0x10);
            kiro_delay_tick(3);
            kiro_thread_flags_set(waiter, 0x20);
        });
        const uint32_t start = kiro_get_tick();
        // The flags arrive at ticks 2 and 5, so WaitAll returns 0x30 after 5 ticks; the check
        // below shows both were cleared.
        EXPECT_EQ(kiro_thread_flags_wait(0x30, KiroFlagWaitAll, 100), 0x30u);
        EXPECT_EQ(kiro_get_tick() - start, 5u);
        EXPECT_EQ(kiro_thread_flags_wait(0x30, KiroFlagWaitAny, 0), KiroFlagErrorResource);
        k40test::join_and_free(setter);
    });
}

TEST(KiroThreadFlags, WaitWithATimeoutGivesUpAtTheOriginalDeadline) {
    k40test::run_thread_test([] {
        const KiroThreadId waiter = kiro_thread_get_current_id();
        KiroThread* setter = k40test::start_thread("Setter", [waiter] {
            kiro_delay_tick(4);
            kiro_thread_flags_set(waiter, 0x1);
        });
        const uint32_t start = kiro_get_tick();
        // Only 0x1 of 0x3 arrives, at tick 4; the wait still gives up at tick 10 and does not
        // restart its timer.
        EXPECT_EQ(kiro_thread_flags_wait(0x3, KiroFlagWaitAll, 10), KiroFlagErrorTimeout);
        EXPECT_EQ(kiro_get_tick() - start, 10u);
        k40test::join_and_free(setter);
    });
}

TEST(KiroThreadFlags, ErrorsOfArgumentsAndContext) {
    k40test::run_thread_test([] {
        const KiroThreadId self = kiro_thread_get_current_id();
        // A null thread, or any flag value with the top bit set, is rejected as ErrorParameter.
        EXPECT_EQ(kiro_thread_flags_set(nullptr, 0x1), KiroFlagErrorParameter);
        EXPECT_EQ(kiro_thread_flags_set(self, 0x80000000), KiroFlagErrorParameter);
        EXPECT_EQ(kiro_thread_flags_wait(0x80000001, KiroFlagWaitAny, 0), KiroFlagErrorParameter);

        k40test::run_in_interrupt([self] {
            // A wait is refused inside an interrupt, while a set is allowed, and the thread sees
            // the flag afterwards.
            EXPECT_EQ(kiro_thread_flags_wait(0x1, KiroFlagWaitAny, 0), KiroFlagErrorISR);
            EXPECT_EQ(kiro_thread_flags_set(self, 0x8), 0x8u);
        });
        EXPECT_EQ(kiro_thread_flags_wait(0x8, KiroFlagWaitAny, 0), 0x8u);
    });
}

}  // namespace
