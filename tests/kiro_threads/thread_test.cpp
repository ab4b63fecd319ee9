/*
 * Runs the KiroThread API inside the simulated firmware, each test body passed to
 * k40test::run_thread_test. The tests allocate threads, start and join them, then check state
 * callbacks, return codes, app ids, stack queries and signal callbacks against fixed expectations.
 * Plain callbacks cannot capture, so the globals g_changes and g_freed carry test-local state to
 * them and must be set before the thread using them starts. Death tests wrap whole runs in
 * EXPECT_KIRO_CRASH and match the failed check's message, so each misuse gets a fresh run of its
 * own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"
#include "firmware_run.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/thread.h"

namespace {

// One state callback call: the new state and the task that ran it, so the test can see which task
// drives each transition.
struct StateChange {
    KiroThreadState state;
    std::string where;  // kernel name of the task that ran the callback
};

// Points at the running test's vector; record_state appends through it, so it has to be set before
// a thread with that callback starts.
std::vector<StateChange>* g_changes;

void record_state(KiroThread*, KiroThreadState state, void*) {
    // pcTaskGetName(nullptr) names the calling task, which is how the expected table tells "Test",
    // "Worker" and "Init" apart.
    g_changes->push_back({state, pcTaskGetName(nullptr)});
}

int32_t count_runs(void* context) {
    // Increments the counter passed as context and returns its new value, so a run's return code
    // counts the runs so far: from 40, the first run returns 41 and the second 42.
    return ++*static_cast<int32_t*>(context);
}

TEST(KiroThread, RunsItsLifeCycleAndCanBeStartedAgain) {
    k40test::run_thread_test([] {
        std::vector<StateChange> changes;
        g_changes = &changes;
        // Starts at 40 so that 41 and 42 can only come from the first and second runs of the body.
        int32_t runs = 40;
        KiroThread* thread = kiro_thread_alloc_ex("Worker", 1024, count_runs, &runs);
        kiro_thread_set_state_callback(thread, record_state);
        EXPECT_EQ(kiro_thread_get_state(thread), KiroThreadStateStopped);

        kiro_thread_start(thread);
        EXPECT_TRUE(kiro_thread_join(thread));
        EXPECT_EQ(kiro_thread_get_return_code(thread), 41);

        // Starting is reported in the task that called start, Running and Stopping in the worker
        // itself, and Stopped from the task named Init rather than from the worker.
        const std::vector<std::pair<KiroThreadState, std::string>> expected = {
            {KiroThreadStateStarting, "Test"},
            {KiroThreadStateRunning, "Worker"},
            {KiroThreadStateStopping, "Worker"},
            {KiroThreadStateStopped, "Init"},
        };
        ASSERT_EQ(changes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(changes[i].state, expected[i].first) << i;
            EXPECT_EQ(changes[i].where, expected[i].second) << i;
        }

        // The same object is started again after a join; the second run adds four more changes,
        // eight in all, and returns 42.
        kiro_thread_start(thread);
        kiro_thread_join(thread);
        EXPECT_EQ(kiro_thread_get_return_code(thread), 42);
        EXPECT_EQ(changes.size(), 8u);
        kiro_thread_free(thread);
    });
}

// Released by free_when_stopped after the thread is freed, so the test body can wait for it with a
// timeout.
KiroSemaphore* g_freed;

void free_when_stopped(KiroThread* thread, KiroThreadState state, void*) {
    if (state != KiroThreadStateStopped)
        return;
    // The thread frees itself from its own Stopped callback, which runs outside the worker task as
    // the first test shows.
    kiro_thread_free(thread);
    kiro_semaphore_release(g_freed);
}

TEST(KiroThread, OwnerMayFreeTheThreadFromItsStoppedCallback) {
    k40test::run_thread_test([] {
        g_freed = kiro_semaphore_alloc(1, 0);
        static int32_t runs = 0;
        KiroThread* thread = kiro_thread_alloc_ex("Detached", 1024, count_runs, &runs);
        kiro_thread_set_state_callback(thread, free_when_stopped);
        kiro_thread_start(thread);
        // Waits up to 100 ticks; KiroStatusOk means the Stopped callback ran and freed the thread.
        EXPECT_EQ(kiro_semaphore_acquire(g_freed, 100), KiroStatusOk);
        kiro_delay_tick(5);  // the reaper is back at its queue and touched nothing freed
        // Exactly one run of the body took place.
        EXPECT_EQ(runs, 1);
        kiro_semaphore_free(g_freed);
    });
}

// Writes the app id of whichever thread runs it into the std::string given as context.
int32_t report_appid(void* context) {
    *static_cast<std::string*>(context) = kiro_thread_get_appid(kiro_thread_get_current_id());
    return 0;
}

// Runs a Parent thread carrying the given app id, which creates, runs and frees a Child; returns
// the app id the Child reported, showing what a thread created by another thread inherits.
std::string appid_of_child_created_by(const char* parent_appid) {
    std::string seen;
    KiroThread* parent = kiro_thread_alloc_ex(
        "Parent", 2048,
        [](void* context) -> int32_t {
            KiroThread* child = kiro_thread_alloc_ex("Child", 1024, report_appid, context);
            kiro_thread_start(child);
            kiro_thread_join(child);
            kiro_thread_free(child);
            return 0;
        },
        &seen);
    kiro_thread_set_appid(parent, parent_appid);
    kiro_thread_start(parent);
    kiro_thread_join(parent);
    kiro_thread_free(parent);
    return seen;
}

TEST(KiroThread, AppIdIsDriverBeforeTheSchedulerAndInheritedAfter) {
    KiroThread* early = nullptr;
    // The second lambda creates early; the test name and the "driver" expectation tie that
    // creation to before the scheduler, and the first lambda then configures and runs it.
    k40test::run_thread_test(
        [&early] {
            std::string seen;
            // early was given only a stack size, so body and context are set here, while it is
            // still stopped.
            kiro_thread_set_callback(early, report_appid);
            kiro_thread_set_context(early, &seen);
            kiro_thread_start(early);
            kiro_thread_join(early);
            EXPECT_EQ(seen, "driver");

            EXPECT_EQ(appid_of_child_created_by("shell"), "shell");
            // A parent with no app id set gives its child "unknown".
            EXPECT_EQ(appid_of_child_created_by(nullptr), "unknown");

            // A null id, the kernel's idle task and code running in an interrupt all report
            // "system".
            EXPECT_STREQ(kiro_thread_get_appid(nullptr), "system");
            EXPECT_STREQ(kiro_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
            k40test::run_in_interrupt([] {
                EXPECT_STREQ(kiro_thread_get_appid(kiro_thread_get_current_id()), "system");
            });
        },
        [&early] {
            early = kiro_thread_alloc();
            kiro_thread_set_stack_size(early, 1024);
        });
}

TEST(KiroThread, KnowsItselfAndItsStack) {
    k40test::run_thread_test([] {
        KiroThread* self = kiro_thread_get_current();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(kiro_thread_get_id(self), kiro_thread_get_current_id());
        EXPECT_EQ(kiro_thread_get_state(self), KiroThreadStateRunning);

        // Free stack of the caller must be positive and below 8192; a null id and an interrupt
        // context both give 0.
        const uint32_t free_stack = kiro_thread_get_stack_space(kiro_thread_get_current_id());
        EXPECT_GT(free_stack, 0u);
        EXPECT_LT(free_stack, 8192u);
        EXPECT_EQ(kiro_thread_get_stack_space(nullptr), 0u);
        k40test::run_in_interrupt(
            [] { EXPECT_EQ(kiro_thread_get_stack_space(kiro_thread_get_current_id()), 0u); });
    });
}

TEST(KiroThread, LargestStackIsAccepted) {
    k40test::run_thread_test([] {  // the test heap has room for it
        KiroThread* thread = kiro_thread_alloc();
        // 0x3FFFC is accepted, while BadStackSizesAreFatal shows 0x40000 is fatal.
        kiro_thread_set_stack_size(thread, 0x3FFFC);
        kiro_thread_free(thread);
    });
}

TEST(KiroThreadDeathTest, BadStackSizesAreFatal) {
    // 1026 lies between the accepted 1024 and 0x3FFFC, so its refusal is about the value itself,
    // not the range; 0 and 0x40000 are the range ends.
    for (size_t size : {size_t{0}, size_t{1026}, size_t{0x40000}}) {
        EXPECT_KIRO_CRASH(k40test::run_thread_test(
                              [size] { kiro_thread_set_stack_size(kiro_thread_alloc(), size); }),
                          "kiro_check failed")
            << size;
    }
}

// Blocks on thread flag 1 with no timeout, so a thread running this stays Running until the run
// ends.
int32_t wait_forever(void*) {
    kiro_thread_flags_wait(1, KiroFlagWaitAny, KiroWaitForever);
    return 0;
}

int32_t return_at_once(void*) {
    return 0;
}

// Gives each misuse case a thread that is certain to be running when the misuse happens.
KiroThread* running_thread() {
    KiroThread* thread = kiro_thread_alloc_ex("Busy", 1024, wait_forever, nullptr);
    kiro_thread_start(thread);
    return thread;
}

// Each entry pairs a label for the failure message with a misuse that must fail a kiro_check.
TEST(KiroThreadDeathTest, MisuseIsFatal) {
    const std::vector<std::pair<const char*, void (*)()>> cases = {
        {"priority above 31",
         [] {
             kiro_thread_set_priority(kiro_thread_alloc(), static_cast<KiroThreadPriority>(32));
         }},
        {"configuring a running thread", [] { kiro_thread_set_name(running_thread(), "x"); }},
        {"signal callback of another running thread",
         [] { kiro_thread_set_signal_callback(running_thread(), nullptr, nullptr); }},
        {"freeing a running thread", [] { kiro_thread_free(running_thread()); }},
        {"starting twice", [] { kiro_thread_start(running_thread()); }},
        {"starting without a body",
         [] {
             KiroThread* thread = kiro_thread_alloc();
             kiro_thread_set_stack_size(thread, 1024);
             kiro_thread_start(thread);
         }},
        {"joining oneself", [] { kiro_thread_join(kiro_thread_get_current()); }},
        {"joining a service",
         [] { kiro_thread_join(kiro_thread_alloc_service("Svc", 1024, wait_forever, nullptr)); }},
        {"freeing a service",
         [] { kiro_thread_free(kiro_thread_alloc_service("Svc", 1024, wait_forever, nullptr)); }},
        {"standard output of a kernel task",
         [] {
             // Runs kiro_thread_stdout_flush in the FreeRTOS timer daemon task, a kernel task with
             // no KiroThread; the one-tick delay lets it run.
             xTimerPendFunctionCall([](void*, uint32_t) { kiro_thread_stdout_flush(); }, nullptr, 0,
                                    portMAX_DELAY);
             kiro_delay_tick(1);
         }},
    };
    for (const auto& [what, misuse] : cases) {
        // A fresh run per case, so one case's crash cannot hide another's.
        EXPECT_KIRO_CRASH(k40test::run_thread_test(misuse), "kiro_check failed") << what;
    }
}

TEST(KiroThreadDeathTest, ServiceThreadThatReturnsIsFatal) {
    EXPECT_KIRO_CRASH(
        k40test::run_thread_test([] {
            // The service body returns at once; the one-tick delay lets it run, and the run must
            // crash with this message.
            kiro_thread_start(kiro_thread_alloc_service("Svc", 1024, return_at_once, nullptr));
            kiro_delay_tick(1);
        }),
        "Service threads MUST NOT return");
}

TEST(KiroThread, SignalCallbackMayBeSetOnStoppedOrOwnThread) {
    k40test::run_thread_test([] {
        // A captureless lambda stored as the signal callback type; reading it back checks the
        // setter kept it.
        const KiroThreadSignalCallback callback = [](uint32_t, void*, void*) { return true; };
        KiroThread* thread = kiro_thread_alloc();
        kiro_thread_set_signal_callback(thread, callback, nullptr);
        EXPECT_EQ(kiro_thread_get_signal_callback(thread), callback);
        kiro_thread_free(thread);

        // Setting it on the calling thread is allowed although it is running, unlike on another
        // running thread in MisuseIsFatal.
        KiroThread* self = kiro_thread_get_current();
        kiro_thread_set_signal_callback(self, callback, nullptr);
        EXPECT_EQ(kiro_thread_get_signal_callback(self), callback);
    });
}

}  // namespace
