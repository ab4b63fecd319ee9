/*
 * Exercises the mutex API from inside a running test thread. It covers ownership and non-recursive
 * locking, nesting for the recursive type, zero versus non-zero timeouts, and refusal inside an
 * interrupt handler. It also covers handing the mutex to a blocked waiter, and a crash when the
 * type is not one of the two known values. The LinkProbe attached in the first test collects
 * letters as the mutex is taken and given back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FreeRTOS.h"
#include "semphr.h"
#include "link_probe.h"
#include "kiro/core/mutex.h"
#include "firmware_run.h"
#include "kiro/core/thread.h"

namespace {

TEST(KiroMutex, NormalMutexBelongsToItsHolder) {
    k40test::run_thread_test([] {
        KiroMutex* mutex = kiro_mutex_alloc(KiroMutexTypeNormal);
        auto probe =
            std::make_unique<LinkProbe>(mutex, contract_for_link_behind<StaticSemaphore_t>());
        EXPECT_EQ(kiro_mutex_get_owner(mutex), nullptr);
        // A normal mutex that nobody holds cannot be released; the call reports ErrorResource
        // instead of succeeding silently.
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusErrorResource);

        EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusOk);
        EXPECT_EQ(kiro_mutex_get_owner(mutex), kiro_thread_get_current_id());
        // With a zero timeout, a second acquire by the holder fails at once rather than blocking
        // on itself.
        EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusErrorResource);  // not recursive
        EXPECT_EQ(probe->take(), "O");

        KiroThread* contender = k40test::start_thread("Contender", [mutex] {
            EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusErrorResource);
            const uint32_t start = kiro_get_tick();
            // A zero timeout fails as ErrorResource, while a timeout of 3 waits and fails as
            // ErrorTimeout; in virtual time the wait lasts exactly 3 ticks.
            EXPECT_EQ(kiro_mutex_acquire(mutex, 3), KiroStatusErrorTimeout);
            EXPECT_EQ(kiro_get_tick() - start, 3u);
        });
        // Joining here means every contender check ran while the test thread still held the mutex.
        k40test::join_and_free(contender);

        k40test::run_in_interrupt([mutex] {
            // The expectation is that the current id seen inside the handler is still the
            // interrupted holder.
            EXPECT_EQ(kiro_mutex_get_owner(mutex), kiro_thread_get_current_id());
            EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusErrorISR);
            EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusErrorISR);
        });
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        EXPECT_EQ(probe->take(), "I");
        // The probe is dropped before the mutex it was built on is freed.
        probe.reset();
        kiro_mutex_free(mutex);
    });
}

TEST(KiroMutex, RecursiveMutexNestsForItsHolderOnly) {
    k40test::run_thread_test([] {
        KiroMutex* mutex = kiro_mutex_alloc(KiroMutexTypeRecursive);
        EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusOk);
        EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusOk);

        KiroThread* stranger = k40test::start_thread("Stranger", [mutex] {
            EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusErrorResource);
            EXPECT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusErrorResource);
        });
        k40test::join_and_free(stranger);

        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        // One release of two nested acquires leaves the holder still owning the mutex.
        EXPECT_EQ(kiro_mutex_get_owner(mutex), kiro_thread_get_current_id());
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        EXPECT_EQ(kiro_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusErrorResource);
        kiro_mutex_free(mutex);
    });
}

TEST(KiroMutex, WaiterGetsTheMutexWhenItIsReleased) {
    k40test::run_thread_test([] {
        KiroMutex* mutex = kiro_mutex_alloc(KiroMutexTypeNormal);
        ASSERT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusOk);
        KiroThreadId waiter_id = nullptr;
        KiroThread* waiter = k40test::start_thread("Waiter", [mutex, &waiter_id] {
            EXPECT_EQ(kiro_mutex_acquire(mutex, KiroWaitForever), KiroStatusOk);
            waiter_id = kiro_thread_get_current_id();
            EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        });
        // Five ticks give the waiter time to start and block; waiter_id still being null shows it
        // has not yet acquired.
        kiro_delay_tick(5);
        EXPECT_EQ(waiter_id, nullptr);
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        k40test::join_and_free(waiter);
        EXPECT_NE(waiter_id, nullptr);
        kiro_mutex_free(mutex);
    });
}

// The waiter runs first once the holder lets go, and may free the mutex it was handed over.
int32_t take_and_free(void* context) {
    auto* mutex = static_cast<KiroMutex*>(context);
    EXPECT_EQ(kiro_mutex_acquire(mutex, KiroWaitForever), KiroStatusOk);
    EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
    kiro_mutex_free(mutex);
    return 0;
}

TEST(KiroMutex, AWaiterThatRunsFirstMayFreeItAfterItsTurn) {
    k40test::run_thread_test([] {
        KiroMutex* mutex = kiro_mutex_alloc(KiroMutexTypeNormal);
        ASSERT_EQ(kiro_mutex_acquire(mutex, 0), KiroStatusOk);
        // The thread is built directly so its priority can be raised before it starts.
        KiroThread* waiter = kiro_thread_alloc_ex("Waiter", 4096, take_and_free, mutex);
        // Above the test thread's Normal priority, the waiter takes over inside the release below,
        // and it frees the mutex before that call returns.
        kiro_thread_set_priority(waiter, KiroThreadPriorityHigh);
        kiro_thread_start(waiter);
        EXPECT_EQ(kiro_mutex_release(mutex), KiroStatusOk);
        k40test::join_and_free(waiter);
    });
}

TEST(KiroMutexDeathTest, UnknownTypeIsFatal) {
    EXPECT_KIRO_CRASH(
        k40test::run_thread_test([] { kiro_mutex_alloc(static_cast<KiroMutexType>(2)); }),
        "kiro_check failed");
}

}  // namespace
