/*
 * Checks KiroEventFlag inside simulated firmware threads. It covers which bits a wait returns and
 * clears, how a failed wait reports resource versus timeout, waking when a second thread supplies
 * the last bit, set and clear from interrupt context, and the rejection of bits 24 and above.
 * LinkProbe records the In and Out notifications of the flag's event-loop link, reached through
 * contract_for_link_behind<StaticEventGroup_t>.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "kiro/core/event_flag.h"
#include "link_probe.h"
#include "firmware_run.h"
#include "kiro/core/thread.h"

namespace {

TEST(KiroEventFlag, WaitClearsTheFlagsThatSatisfiedItUnlessToldNotTo) {
    k40test::run_thread_test([] {
        KiroEventFlag* flags = kiro_event_flag_alloc();
        auto probe =
            std::make_unique<LinkProbe>(flags, contract_for_link_behind<StaticEventGroup_t>());

        EXPECT_EQ(kiro_event_flag_set(flags, 0x5), 0x5u);
        EXPECT_EQ(probe->take(), "I");
        // With KiroFlagNoClear, a satisfied wait returns all current bits (0x5) and leaves them
        // set. The WaitAll for 0x3 then fails because bit 1 is missing.
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x3, KiroFlagWaitAny | KiroFlagNoClear, 0), 0x5u);
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x3, KiroFlagWaitAll, 0), KiroFlagErrorResource);
        EXPECT_EQ(probe->take(), "O");
        // A satisfied wait returns the bits as they were, then clears the requested ones, so the
        // following WaitAny on 0x5 finds nothing.
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x5, KiroFlagWaitAll, 0), 0x5u);
        EXPECT_EQ(probe->take(), "O");
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x5, KiroFlagWaitAny, 0), KiroFlagErrorResource);

        EXPECT_EQ(kiro_event_flag_set(flags, 0x30), 0x30u);
        EXPECT_EQ(kiro_event_flag_clear(flags, 0x1), 0x30u);  // bits before the clear
        EXPECT_EQ(kiro_event_flag_clear(flags, 0x10), 0x30u);
        // Clearing no bits acts as a read: after 0x1 (which was absent) and 0x10 are cleared, only
        // 0x20 remains.
        EXPECT_EQ(kiro_event_flag_clear(flags, 0x0), 0x20u);
        EXPECT_EQ(probe->take(), "IO");
        // The probe is destroyed first so both watcher subscriptions are gone before the flag is
        // freed.
        probe.reset();
        kiro_event_flag_free(flags);
    });
}

TEST(KiroEventFlag, FailedWaitIsResourceWithoutTimeoutAndTimeoutAfterIt) {
    k40test::run_thread_test([] {
        KiroEventFlag* flags = kiro_event_flag_alloc();
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x1, KiroFlagWaitAny, 0), KiroFlagErrorResource);
        const uint32_t start = kiro_get_tick();
        // With a nonzero timeout the same failure becomes KiroFlagErrorTimeout, returned exactly 6
        // ticks later.
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x1, KiroFlagWaitAny, 6), KiroFlagErrorTimeout);
        EXPECT_EQ(kiro_get_tick() - start, 6u);
        kiro_event_flag_free(flags);
    });
}

TEST(KiroEventFlag, WaitForAllWakesWhenTheLastFlagArrives) {
    k40test::run_thread_test([] {
        KiroEventFlag* flags = kiro_event_flag_alloc();
        KiroThread* setter = k40test::start_thread("Setter", [flags] {
            kiro_delay_tick(2);
            kiro_event_flag_set(flags, 0x100);
            kiro_delay_tick(3);
            kiro_event_flag_set(flags, 0x800000);
        });
        const uint32_t start = kiro_get_tick();
        // Bit 0x100 arrives at tick 2 and does not satisfy WaitAll. The wait returns at tick 5,
        // when 0x800000 completes the mask, and the clear(0) read afterwards shows both bits were
        // cleared.
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x800100, KiroFlagWaitAll, 100), 0x800100u);
        EXPECT_EQ(kiro_get_tick() - start, 5u);
        EXPECT_EQ(kiro_event_flag_clear(flags, 0), 0u);
        k40test::join_and_free(setter);
        kiro_event_flag_free(flags);
    });
}

TEST(KiroEventFlag, InterruptSetAndClearTakeEffectThroughTheKernel) {
    k40test::run_thread_test([] {
        KiroEventFlag* flags = kiro_event_flag_alloc();
        k40test::run_in_interrupt([flags] { EXPECT_EQ(kiro_event_flag_set(flags, 0x6), 0x6u); });
        EXPECT_EQ(kiro_event_flag_wait(flags, 0x6, KiroFlagWaitAll | KiroFlagNoClear, 10), 0x6u);

        k40test::run_in_interrupt([flags] { EXPECT_EQ(kiro_event_flag_clear(flags, 0x2), 0x6u); });
        // The interrupt's clear reports the bits as they were before it. The result is read only
        // after a tick has passed, giving the kernel time to apply the request.
        kiro_delay_tick(1);
        EXPECT_EQ(kiro_event_flag_clear(flags, 0), 0x4u);
        kiro_event_flag_free(flags);
    });
}

// Bits 24 and above are rejected by set, clear and wait alike, even when combined with a valid bit
// as in 0x01000001.
TEST(KiroEventFlagDeathTest, KernelBitsAreFatal) {
    EXPECT_KIRO_CRASH(
        k40test::run_thread_test([] { kiro_event_flag_set(kiro_event_flag_alloc(), 1u << 24); }),
        "kiro_check failed");
    EXPECT_KIRO_CRASH(k40test::run_thread_test(
                          [] { kiro_event_flag_clear(kiro_event_flag_alloc(), 0x80000000u); }),
                      "kiro_check failed");
    EXPECT_KIRO_CRASH(
        k40test::run_thread_test(
            [] { kiro_event_flag_wait(kiro_event_flag_alloc(), 0x01000001u, KiroFlagWaitAny, 0); }),
        "kiro_check failed");
}

}  // namespace
