/*
 * Exercises counting semaphores allocated with a maximum and an initial count, for example
 * alloc(3, 1) gives count 1 and space 2. It checks the bounds at both ends and how a failed
 * acquire is reported depending on the timeout and context. It also checks wakeups of a blocked
 * acquirer, a waiter that frees the semaphore as it wakes, and crashes for impossible counts. A
 * LinkProbe records In and Out letters, and the event-loop contract reports the level of each
 * direction.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link_probe.h"
#include "firmware_run.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"

namespace {

TEST(KiroSemaphore, TwoStateSemaphoreStartingFullIsAcquiredOnce) {
    k40test::run_thread_test([] {
        KiroSemaphore* semaphore = kiro_semaphore_alloc(1, 1);
        EXPECT_EQ(kiro_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusOk);
        // An empty semaphore with a zero timeout reports ErrorResource and does not block.
        EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusErrorResource);
        EXPECT_EQ(kiro_semaphore_get_space(semaphore), 1u);
        EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusOk);
        // A release at the maximum is refused; the count never goes above it.
        EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusErrorResource);
        kiro_semaphore_free(semaphore);

        semaphore = kiro_semaphore_alloc(1, 0);
        EXPECT_EQ(kiro_semaphore_get_count(semaphore), 0u);
        kiro_semaphore_free(semaphore);
    });
}

TEST(KiroSemaphore, CountingSemaphoreStaysWithinItsMaximum) {
    k40test::run_thread_test([] {
        KiroSemaphore* semaphore = kiro_semaphore_alloc(3, 1);
        auto probe = std::make_unique<LinkProbe>(semaphore, &kiro_semaphore_event_loop_contract);
        EXPECT_EQ(kiro_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(kiro_semaphore_get_space(semaphore), 2u);

        EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusOk);
        EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusOk);
        // Two successful releases add one letter each, and the refused release below adds none.
        EXPECT_EQ(probe->take(), "II");
        EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusErrorResource);
        EXPECT_EQ(probe->take(), "");
        EXPECT_EQ(kiro_semaphore_get_count(semaphore), 3u);
        EXPECT_EQ(kiro_semaphore_get_space(semaphore), 0u);

        EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusOk);
        EXPECT_EQ(probe->take(), "O");
        const auto& contract = kiro_semaphore_event_loop_contract;
        // At count 2 of maximum 3, something can be taken and there is room to give, so both
        // levels are true.
        EXPECT_TRUE(contract.get_level(semaphore, KiroEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(semaphore, KiroEventLoopEventOut));
        probe.reset();
        kiro_semaphore_free(semaphore);
    });
}

TEST(KiroSemaphore, FailedAcquireResultDependsOnTimeoutAndContext) {
    k40test::run_thread_test([] {
        KiroSemaphore* semaphore = kiro_semaphore_alloc(2, 0);
        auto probe = std::make_unique<LinkProbe>(semaphore, &kiro_semaphore_event_loop_contract);

        EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusErrorResource);
        const uint32_t start = kiro_get_tick();
        // With a non-zero timeout the same failure becomes ErrorTimeout, after exactly 7 ticks of
        // virtual time.
        EXPECT_EQ(kiro_semaphore_acquire(semaphore, 7), KiroStatusErrorTimeout);
        EXPECT_EQ(kiro_get_tick() - start, 7u);

        k40test::run_in_interrupt([semaphore] {
            EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusErrorResource);
            // Releasing is allowed from an interrupt, while a blocking timeout there is rejected
            // as ErrorParameter.
            EXPECT_EQ(kiro_semaphore_release(semaphore), KiroStatusOk);
            EXPECT_EQ(kiro_semaphore_acquire(semaphore, 5), KiroStatusErrorParameter);
            EXPECT_EQ(kiro_semaphore_get_count(semaphore), 1u);
            EXPECT_EQ(kiro_semaphore_get_space(semaphore), 1u);
            EXPECT_EQ(kiro_semaphore_acquire(semaphore, 0), KiroStatusOk);
        });
        // The release and acquire inside the handler reach the probe in that order.
        EXPECT_EQ(probe->take(), "IO");
        probe.reset();
        kiro_semaphore_free(semaphore);
    });
}

TEST(KiroSemaphore, ReleaseWakesABlockedAcquirer) {
    k40test::run_thread_test([] {
        KiroSemaphore* semaphore = kiro_semaphore_alloc(1, 0);
        KiroThread* releaser = k40test::start_thread("Releaser", [semaphore] {
            // The releaser sleeps 4 ticks, so the blocked acquire below returns exactly 4 ticks
            // after it started.
            kiro_delay_tick(4);
            kiro_semaphore_release(semaphore);
        });
        const uint32_t start = kiro_get_tick();
        EXPECT_EQ(kiro_semaphore_acquire(semaphore, KiroWaitForever), KiroStatusOk);
        EXPECT_EQ(kiro_get_tick() - start, 4u);
        k40test::join_and_free(releaser);
        kiro_semaphore_free(semaphore);
    });
}

// A one-shot "done" signal: the woken waiter runs first and frees the semaphore, so the release
// must not touch it once the waiter can run (AddressSanitizer sees a use after free otherwise).
int32_t wait_and_free(void* context) {
    auto* done = static_cast<KiroSemaphore*>(context);
    EXPECT_EQ(kiro_semaphore_acquire(done, KiroWaitForever), KiroStatusOk);
    kiro_semaphore_free(done);
    return 0;
}

TEST(KiroSemaphore, AWaiterThatRunsFirstMayFreeItOnWaking) {
    k40test::run_thread_test([] {
        KiroSemaphore* done = kiro_semaphore_alloc(1, 0);
        KiroThread* waiter = kiro_thread_alloc_ex("Waiter", 4096, wait_and_free, done);
        // The High priority lets the woken waiter run, and free the semaphore, before the release
        // below returns.
        kiro_thread_set_priority(waiter, KiroThreadPriorityHigh);
        kiro_thread_start(waiter);
        EXPECT_EQ(kiro_semaphore_release(done), KiroStatusOk);
        k40test::join_and_free(waiter);
    });
}

TEST(KiroSemaphoreDeathTest, ImpossibleCountsAreFatal) {
    // An initial count above the maximum fails the check, and so does a maximum of zero.
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] { kiro_semaphore_alloc(1, 2); }),
                      "kiro_check failed");
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] { kiro_semaphore_alloc(0, 0); }),
                      "kiro_check failed");
}

}  // namespace
