/*
 * Exercises the thread list used to report per-thread CPU shares. process turns two counter
 * readings per item into a percentage of the period between calls, and drops items not refreshed
 * in the latest snapshot tick. get_or_insert and get_at give keyed and indexed access, and
 * kiro_thread_enumerate fills the list from the live kernel tasks. The tests check the fields
 * reported for the test thread and kernel tasks, threads coming and going, and the names for task
 * states.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware_run.h"
#include "kiro/core/thread.h"
#include "kiro/core/thread_list.h"

namespace {

// Gives distinct pointer values, multiples of 64 (1 gives 64), that serve only as list keys here.
KiroThread* fake_thread(uintptr_t n) {
    return reinterpret_cast<KiroThread*>(n * 64);
}

TEST(KiroThreadList, ProcessDropsVanishedTasksAndComputesShares) {
    k40test::run_thread_test([] {
        KiroThreadList* list = kiro_thread_list_alloc();
        // The first call at time 1000 and tick 1 sets the baseline; the second, at 2000 and tick
        // 2, gives a period of 1000.
        kiro_thread_list_process(list, 1000, 1);

        struct Row {
            const char* what;
            uint32_t previous, current, tick;
            bool kept;
            float cpu;
        };
        // Worked shares: 350 - 100 = 250 of 1000 gives 25%; the wrap is computed modulo 2^32, 0x64
        // - 0xFFFFFF00 = 356, giving 35.6%. A delta of 2100 exceeds the period and is reported as
        // 0. Rows with tick 1 are not part of tick 2 and are dropped.
        const Row rows[] = {
            {"a quarter of the period", 100, 350, 2, true, 25.0f},
            {"seen for the first time", 0, 500, 2, true, 0.0f},
            {"did not run", 700, 700, 2, true, 0.0f},
            {"implausible share", 100, 2200, 2, true, 0.0f},
            {"counter wrapped", 0xFFFFFF00u, 0x64u, 2, true, 35.6f},
            {"gone since the last snapshot", 100, 200, 1, false, 0.0f},
        };
        for (uintptr_t i = 0; i < std::size(rows); i++) {
            KiroThreadListItem* item = kiro_thread_list_get_or_insert(list, fake_thread(i + 1));
            item->counter_previous = rows[i].previous;
            item->counter_current = rows[i].current;
            item->tick = rows[i].tick;
            // Starting at -1 shows that process wrote every value that is checked.
            item->cpu = -1;
        }
        // Looking up a key already present returns the existing item, the first one inserted,
        // rather than adding a duplicate.
        EXPECT_EQ(kiro_thread_list_get_or_insert(list, fake_thread(1)),
                  kiro_thread_list_get_at(list, 0));

        kiro_thread_list_process(list, 2000, 2);
        // The dropped row is the last one, so the remaining items keep insertion order and line up
        // with rows[i].
        ASSERT_EQ(kiro_thread_list_size(list), std::size(rows) - 1);
        for (size_t i = 0; i < kiro_thread_list_size(list); i++) {
            const KiroThreadListItem* item = kiro_thread_list_get_at(list, i);
            EXPECT_EQ(item->thread, fake_thread(i + 1)) << rows[i].what;
            EXPECT_NEAR(item->cpu, rows[i].cpu, 0.01f) << rows[i].what;
        }
        EXPECT_FLOAT_EQ(kiro_thread_list_get_isr_time(list), 0.0f);
        kiro_thread_list_free(list);
    });
}

// Linear search by name; returns nullptr if no item matches.
const KiroThreadListItem* find(KiroThreadList* list, const char* name) {
    for (size_t i = 0; i < kiro_thread_list_size(list); i++) {
        const KiroThreadListItem* item = kiro_thread_list_get_at(list, i);
        if (strcmp(item->name, name) == 0)
            return item;
    }
    return nullptr;
}

TEST(KiroThreadList, SnapshotsFollowTasksComingAndGoing) {
    k40test::run_thread_test([] {
        KiroThreadList* list = kiro_thread_list_alloc();
        ASSERT_TRUE(kiro_thread_enumerate(list));

        const KiroThreadListItem* self = find(list, "Test");
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self->thread, kiro_thread_get_current());
        EXPECT_STREQ(self->app_id, "driver");
        EXPECT_STREQ(self->state, "Running");
        EXPECT_EQ(self->priority, KiroThreadPriorityNormal);
        EXPECT_EQ(self->stack_size, 8192u);
        EXPECT_GT(self->stack_min_free, 0u);
        EXPECT_EQ(self->heap, 0u);  // heap tracing is off on this target

        for (const char* kernel_task : {"(-_-)", "TimersSrv"}) {
            const KiroThreadListItem* item = find(list, kernel_task);
            ASSERT_NE(item, nullptr) << kernel_task;
            EXPECT_STREQ(item->app_id, "system");
            EXPECT_EQ(item->stack_size, 2048u) << kernel_task;
        }

        KiroThread* brief = k40test::start_thread(
            "Brief", [] { kiro_thread_flags_wait(0x1, KiroFlagWaitAny, KiroWaitForever); });
        // One tick lets Brief start and block in its wait before the snapshot is taken.
        kiro_delay_tick(1);
        ASSERT_TRUE(kiro_thread_enumerate(list));
        const KiroThreadListItem* item = find(list, "Brief");
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->state, "Blocked");
        EXPECT_EQ(item->cpu, 0.0f);

        // Setting the flag ends Brief's wait, so its body returns; once it is joined and freed,
        // the next snapshot no longer lists it.
        kiro_thread_flags_set(kiro_thread_get_id(brief), 0x1);
        k40test::join_and_free(brief);
        ASSERT_TRUE(kiro_thread_enumerate(list));
        EXPECT_EQ(find(list, "Brief"), nullptr);
        kiro_thread_list_free(list);
    });
}

TEST(KiroThreadList, StateNames) {
    const char* names[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?"};
    // Task states 0 to 5 have names, and the value 6 maps to "?".
    for (int state = 0; state < 7; state++) {
        EXPECT_STREQ(kiro_thread_state_name(static_cast<eTaskState>(state)), names[state]);
    }
}

}  // namespace
