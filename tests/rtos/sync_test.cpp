// Blocking objects: time-outs, queues, mutexes with priority inheritance, notifications, event
// groups with deferred interrupt calls, stream buffers and timers, exact to the tick.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "scenario.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"
#include "trace.h"

using k40test::end_scenario;
using k40test::run_scenario;
using k40test::spawn;
using k40test::Trace;

namespace {

// Interrupt line that both event-group tests give a handler and then pend; the pended exception
// number is SimExceptionIrq0 plus this value.
constexpr uint32_t kIrq = 7;

// One object of each kind, empty (or full, for the send cases), for the time-out table.
struct Objects {
    // Length one and never filled, so a receive blocks for its whole timeout.
    QueueHandle_t empty_queue = xQueueCreate(1, sizeof(int));
    // Length one; the constructor fills its only slot, so any further send has to wait.
    QueueHandle_t full_queue = xQueueCreate(1, sizeof(int));
    // A binary semaphore starts empty, so a take blocks until its timeout.
    SemaphoreHandle_t semaphore = xSemaphoreCreateBinary();
    // Starts with no bits set and nothing sets any, so a wait for 0x3 is never met.
    EventGroupHandle_t group = xEventGroupCreate();
    // Eight bytes with a trigger level of one: a receive waits only while the buffer is empty, and
    // it stays empty here.
    StreamBufferHandle_t stream = xStreamBufferCreate(8, 1);

    // Fills full_queue without waiting, which works because the queue starts empty.
    Objects() {
        const int item = 1;
        xQueueSend(full_queue, &item, 0);
    }
    // Runs after run_scenario has returned, because the test body owns the objects; all five
    // handles are deleted whichever case ran.
    ~Objects() {
        vQueueDelete(empty_queue);
        vQueueDelete(full_queue);
        vSemaphoreDelete(semaphore);
        vEventGroupDelete(group);
        vStreamBufferDelete(stream);
    }
};

// name also becomes the test's suffix, through the name generator passed to
// INSTANTIATE_TEST_SUITE_P.
struct TimeoutCase {
    const char* name;
    // Waits up to 10 ticks for what never comes; true when the call reported the failure.
    bool (*wait)(Objects&);
};

class KernelBlockingTimeout : public testing::TestWithParam<TimeoutCase> {};

// The waiter sleeps three ticks first, so the timed wait starts away from tick 0. Every case must
// log wait at 3 and gave up at exactly 3 + 10 = 13. Ending a tick early or late fails the trace
// check. Trace entries read as tick:label, joined by spaces.
TEST_P(KernelBlockingTimeout, GivesUpAfterExactlyTheTimeout) {
    Objects objects;
    Trace trace;
    bool reported_failure = false;
    const SimRunResult result = run_scenario([&] {
        spawn("waiter", 2, [&] {
            vTaskDelay(3);
            trace.add("wait");
            // The case's function makes its blocking call from inside the simulated task, so its
            // 10 ticks are scenario ticks.
            reported_failure = GetParam().wait(objects);
            trace.add("gave up");
            end_scenario();
        });
    });
    EXPECT_EQ(result, SimRunResult::Returned);
    EXPECT_EQ(trace.str(), "3:wait 13:gave up");
    EXPECT_TRUE(reported_failure);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KernelBlockingTimeout,
    testing::Values(
        TimeoutCase{"QueueReceive",
                    [](Objects& o) {
                        int item;
                        // errQUEUE_EMPTY is what the receive returns when the timeout passes with
                        // the queue still empty.
                        return xQueueReceive(o.empty_queue, &item, 10) == errQUEUE_EMPTY;
                    }},
        TimeoutCase{"QueueSend",
                    [](Objects& o) {
                        const int item = 2;
                        // The single slot still holds the constructor's item, so this send can
                        // only end by timing out with errQUEUE_FULL.
                        return xQueueSend(o.full_queue, &item, 10) == errQUEUE_FULL;
                    }},
        TimeoutCase{"SemaphoreTake",
                    [](Objects& o) { return xSemaphoreTake(o.semaphore, 10) == pdFAIL; }},
        TimeoutCase{
            "NotifyWait",
            [](Objects&) { return xTaskNotifyWaitIndexed(1, 0, 0, nullptr, 10) == pdFALSE; }},
        TimeoutCase{"NotifyTake", [](Objects&) { return ulTaskNotifyTake(pdTRUE, 10) == 0; }},
        TimeoutCase{
            "EventGroupWait",
            [](Objects& o) { return xEventGroupWaitBits(o.group, 0x3, pdTRUE, pdTRUE, 10) == 0; }},
        TimeoutCase{"StreamReceive",
                    [](Objects& o) {
                        char byte;
                        // A stream-buffer receive reports its timeout by returning zero bytes.
                        return xStreamBufferReceive(o.stream, &byte, 1, 10) == 0;
                    }},
        TimeoutCase{"Delay",
                    [](Objects&) {
                        // A plain delay has nothing to report, so it returns true; the case checks
                        // that it also ends exactly 10 ticks after it starts.
                        vTaskDelay(10);
                        return true;
                    }}),
    [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// On a queue of three, back 2 gives [2], front 1 gives [1,2] and send 3 gives [1,2,3]. Send 4 then
// finds the queue full and, with no wait allowed, returns errQUEUE_FULL at once.
TEST(KernelQueue, KeepsOrderForBackFrontOverwriteAndPeek) {
    int seen[5] = {};
    UBaseType_t spaces = 0;
    BaseType_t full_send = pdPASS;
    run_scenario([&] {
        spawn("user", 1, [&] {
            QueueHandle_t queue = xQueueCreate(3, sizeof(int));
            const int one = 1, two = 2, three = 3, four = 4;
            xQueueSendToBack(queue, &two, 0);
            xQueueSendToFront(queue, &one, 0);
            xQueueSend(queue, &three, 0);
            full_send = xQueueSend(queue, &four, 0);
            // Peek copies the head without removing it, so the receives below still get 1, 2 and
            // 3, and seen[0] equals seen[1].
            xQueuePeek(queue, &seen[0], 0);
            for (int i = 1; i <= 3; ++i)
                xQueueReceive(queue, &seen[i], 0);
            // The three receives emptied the queue, so all three slots are free again.
            spaces = uxQueueSpacesAvailable(queue);
            vQueueDelete(queue);

            QueueHandle_t mailbox = xQueueCreate(1, sizeof(int));
            // On a queue of one, overwrite replaces the held item instead of failing: the second
            // call turns 1 into 4.
            xQueueOverwrite(mailbox, &one);
            xQueueOverwrite(mailbox, &four);
            xQueueReceive(mailbox, &seen[4], 0);
            vQueueDelete(mailbox);
            end_scenario();
        });
    });
    EXPECT_EQ(full_send, errQUEUE_FULL);
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 2);
    EXPECT_EQ(seen[3], 3);
    EXPECT_EQ(seen[4], 4);
    EXPECT_EQ(spaces, 3U);
}

// The item goes to the waiter with the higher priority, not the one that waited first. early
// blocks at tick 0 and urgent at tick 1, yet at tick 2 the first send goes to urgent.
TEST(KernelQueue, ReceiverOfHigherPriorityWinsOverEarlierWaiter) {
    Trace trace;
    QueueHandle_t queue = nullptr;
    auto receiver = [&](const char* name) {
        int value = 0;
        xQueueReceive(queue, &value, portMAX_DELAY);
        trace.add(std::string(name) + " " + std::to_string(value));
    };
    run_scenario([&] {
        queue = xQueueCreate(1, sizeof(int));
        spawn("early", 2, [&] { receiver("early"); });
        spawn("urgent", 3, [&] {
            // Makes urgent start waiting one tick after early, so a first-come order would hand
            // the first item to early.
            vTaskDelay(1);
            receiver("urgent");
        });
        spawn("sender", 1, [&] {
            vTaskDelay(2);
            for (int i = 1; i <= 2; ++i)
                xQueueSend(queue, &i, portMAX_DELAY);
            end_scenario();
        });
    });
    // queue is declared in the test body, so it can still be deleted here, after the scenario.
    vQueueDelete(queue);
    EXPECT_EQ(trace.str(), "2:urgent 1 2:early 2");
}

// low takes the mutex at tick 0. At tick 1 high and medium wake; high blocks on the mutex and
// lifts low to 3, so low outranks medium and logs first. Giving the mutex hands it to high and
// drops low back to 1, so medium runs before low's last line.
TEST(KernelMutex, InheritanceLiftsTheHolderUntilItGives) {
    Trace trace;
    SemaphoreHandle_t mutex = nullptr;
    run_scenario([&] {
        mutex = xSemaphoreCreateMutex();
        spawn("high", 3, [&] {
            vTaskDelay(1);
            xSemaphoreTake(mutex, portMAX_DELAY);
            trace.add("high took");
            xSemaphoreGive(mutex);
        });
        spawn("medium", 2, [&] {
            vTaskDelay(1);
            trace.add("medium");
        });
        spawn("low", 1, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            // Spins instead of delaying, so low is running and holding the mutex when the tick
            // reaches 1.
            while (xTaskGetTickCount() < 1)
                sim_cpu_spin(100'000);
            // Logs 3, the priority inherited from high, not low's own 1.
            trace.add("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
            xSemaphoreGive(mutex);
            // Reached only after high and medium have run, with low's own priority back.
            trace.add("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
            end_scenario();
        });
    });
    vSemaphoreDelete(mutex);
    // Medium, woken at the same tick as high, does not run while low holds the mutex.
    EXPECT_EQ(trace.str(), "1:low at 3 1:high took 1:medium 1:low at 1");
}

// high waits up to two ticks for the mutex starting at tick 1, which lifts low to 3. At tick 3 the
// wait fails and low drops to 1, even though it still holds the mutex until tick 5.
TEST(KernelMutex, InheritanceEndsWhenTheWaiterTimesOut) {
    Trace trace;
    SemaphoreHandle_t mutex = nullptr;
    run_scenario([&] {
        mutex = xSemaphoreCreateMutex();
        spawn("high", 3, [&] {
            vTaskDelay(1);
            if (xSemaphoreTake(mutex, 2) == pdFAIL)
                trace.add("high timed out");
        });
        spawn("low", 1, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            // Starts at low's own priority, so each logged line is a change: first the
            // inheritance, then its end.
            UBaseType_t seen = uxTaskPriorityGet(nullptr);
            while (xTaskGetTickCount() < 5) {
                const UBaseType_t now = uxTaskPriorityGet(nullptr);
                // Priority is sampled between spins, so a change is logged at the tick when low
                // next runs.
                if (now != seen)
                    trace.add("low at " + std::to_string(now));
                seen = now;
                sim_cpu_spin(100'000);
            }
            xSemaphoreGive(mutex);
            end_scenario();
        });
    });
    vSemaphoreDelete(mutex);
    EXPECT_EQ(trace.str(), "1:low at 3 3:high timed out 3:low at 1");
}

TEST(KernelMutex, GiveFailsUnlessHeldAndRecursiveCountsNesting) {
    // Each result starts at the opposite of its expected value, so an assignment that never ran
    // fails its check.
    BaseType_t give_untaken = pdPASS, give_foreign_recursive = pdPASS, holder_matches = pdFALSE;
    // 99 cannot be mistaken for the expected 0 or 1.
    UBaseType_t count_after_partial_give = 99, count_after_full_give = 99;
    SemaphoreHandle_t mutex = nullptr;
    SemaphoreHandle_t recursive = nullptr;
    run_scenario([&] {
        mutex = xSemaphoreCreateMutex();
        recursive = xSemaphoreCreateRecursiveMutex();
        spawn("owner", 2, [&] {
            give_untaken = xSemaphoreGive(mutex);
            xSemaphoreTakeRecursive(recursive, 0);
            xSemaphoreTakeRecursive(recursive, 0);
            // Compares the recorded holder with the running task, after this task has taken the
            // mutex twice.
            holder_matches = xSemaphoreGetMutexHolder(recursive) == xTaskGetCurrentTaskHandle();
            // owner outranks other, so this delay is where other runs its give while owner still
            // holds both levels.
            vTaskDelay(2);
            xSemaphoreGiveRecursive(recursive);
            // One of the two gives is done: the mutex is still held, so the count stays 0.
            count_after_partial_give = uxSemaphoreGetCount(recursive);
            xSemaphoreGiveRecursive(recursive);
            // The second give releases the mutex, and the count becomes 1.
            count_after_full_give = uxSemaphoreGetCount(recursive);
            vSemaphoreDelete(mutex);
            vSemaphoreDelete(recursive);
            end_scenario();
        });
        spawn("other", 1, [&] { give_foreign_recursive = xSemaphoreGiveRecursive(recursive); });
    });
    EXPECT_EQ(give_untaken, pdFAIL);
    EXPECT_EQ(give_foreign_recursive, pdFAIL);
    EXPECT_TRUE(holder_matches);
    EXPECT_EQ(count_after_partial_give, 0U);
    EXPECT_EQ(count_after_full_give, 1U);
}

// The holder's nested take succeeds at once even where blocking is not allowed, as the log's
// recursive mutex is taken again while the scheduler is suspended.
TEST(KernelMutex, HoldersNestedTakeSucceedsWithTheSchedulerSuspended) {
    BaseType_t outer = pdFAIL, nested = pdFAIL;
    UBaseType_t count_while_held = 99, count_after_gives = 99;
    run_scenario([&] {
        spawn("holder", 1, [&] {
            SemaphoreHandle_t recursive = xSemaphoreCreateRecursiveMutex();
            // From here no task switch can happen, so the nested take below must return without
            // blocking, despite portMAX_DELAY.
            vTaskSuspendAll();
            outer = xSemaphoreTakeRecursive(recursive, 0);
            nested = xSemaphoreTakeRecursive(recursive, portMAX_DELAY);
            // Taken twice, so the count stays 0 until both gives are done.
            count_while_held = uxSemaphoreGetCount(recursive);
            xSemaphoreGiveRecursive(recursive);
            xSemaphoreGiveRecursive(recursive);
            xTaskResumeAll();
            count_after_gives = uxSemaphoreGetCount(recursive);
            vSemaphoreDelete(recursive);
            end_scenario();
        });
    });
    EXPECT_EQ(outer, pdPASS);
    EXPECT_EQ(nested, pdPASS);
    EXPECT_EQ(count_while_held, 0U);
    EXPECT_EQ(count_after_gives, 1U);
}

// Maximum 2 and initial count 1. The first give reaches 2, the second finds the maximum and fails,
// and the two takes then both succeed, leaving 0.
TEST(KernelSemaphore, CountingSemaphoreStopsAtItsMaximum) {
    BaseType_t results[4] = {};
    UBaseType_t count = 0;
    run_scenario([&] {
        spawn("user", 1, [&] {
            SemaphoreHandle_t semaphore = xSemaphoreCreateCounting(2, 1);
            results[0] = xSemaphoreGive(semaphore);
            results[1] = xSemaphoreGive(semaphore);  // already at 2
            count = uxSemaphoreGetCount(semaphore);
            results[2] = xSemaphoreTake(semaphore, 0);
            results[3] = xSemaphoreTake(semaphore, 0);
            vSemaphoreDelete(semaphore);
            end_scenario();
        });
    });
    EXPECT_EQ(results[0], pdPASS);
    EXPECT_EQ(results[1], pdFAIL);
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(results[2], pdPASS);
    EXPECT_EQ(results[3], pdPASS);
}

// notifier outranks target and never blocks, so all five of its calls finish before target's wait
// returns. Index 1 counts up to 2. Index 2 becomes 0x5, keeps 0x5 when the second set is refused,
// then gains bits 0x30 to become 0x35.
TEST(KernelNotification, IndicesAreIndependentAndActionsApply) {
    uint32_t values[4] = {};
    BaseType_t no_overwrite = pdPASS, wait_result = pdFALSE;
    uint32_t previous = 0;
    run_scenario([&] {
        TaskHandle_t target = spawn("target", 1, [&] {
            // The value is stored before the exit mask 0xFFFFFFFF clears every bit of index 2.
            wait_result = xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &values[0], portMAX_DELAY);
            // The wait on index 2 leaves index 1 alone: a take without clearing returns 2 and
            // leaves 1.
            values[1] = ulTaskNotifyTakeIndexed(1, pdFALSE, 0);
            // A clear mask of 0 returns the value without changing it: 1 on index 1, and 0 on
            // index 2 because the wait cleared it.
            values[2] = ulTaskNotifyValueClearIndexed(nullptr, 1, 0);
            values[3] = ulTaskNotifyValueClearIndexed(nullptr, 2, 0);
            end_scenario();
        });
        // target is copied because it is a local of the scenario body; the results are referenced
        // because they live in the test.
        spawn("notifier", 2, [target, &no_overwrite, &previous] {
            xTaskNotifyGiveIndexed(target, 1);
            xTaskNotifyGiveIndexed(target, 1);
            xTaskNotifyIndexed(target, 2, 0x5, eSetValueWithOverwrite);
            // Index 2 still holds the unread 0x5, so a set without overwrite is refused.
            no_overwrite = xTaskNotifyIndexed(target, 2, 0x9, eSetValueWithoutOverwrite);
            // previous receives the value as it was before the bits are added.
            xTaskNotifyAndQueryIndexed(target, 2, 0x30, eSetBits, &previous);
        });
    });
    EXPECT_EQ(no_overwrite, pdFAIL);
    EXPECT_EQ(previous, 0x5U);
    EXPECT_EQ(wait_result, pdTRUE);
    EXPECT_EQ(values[0], 0x35U);  // read before the bits are cleared on exit
    EXPECT_EQ(values[1], 2U);     // take returns the count, then decrements it
    EXPECT_EQ(values[2], 1U);
    EXPECT_EQ(values[3], 0U);
}

// The interrupt handlers are lambdas without captures, so they reach the group, their results and
// the trace through these globals.
EventGroupHandle_t g_group;
// Seventeen slots: the full-queue test expects the first 16 deferred calls to pass and the
// seventeenth to fail.
BaseType_t g_isr_results[17];
EventBits_t g_bits_seen_in_isr;
Trace* g_trace;

// Setting bits from an interrupt is handed to the timer service task, so the waiter sees them only
// after the handler has returned.
TEST(KernelEventGroup, BitsSetFromAnInterruptReachTheWaiterThroughTheTimerTask) {
    Trace trace;
    g_trace = &trace;
    EventBits_t received = 0;
    run_scenario([&] {
        g_group = xEventGroupCreate();
        k40test::install_irq(kIrq, 0x20, [] {
            BaseType_t woken = pdFALSE;
            // Queues the set and returns pdPASS for the queuing; woken records whether a task has
            // to run when the handler returns.
            g_isr_results[0] = xEventGroupSetBitsFromISR(g_group, 0x4, &woken);
            // Still 0 here because the set has not been carried out yet.
            g_bits_seen_in_isr = xEventGroupGetBitsFromISR(g_group);
            g_trace->add("isr");
            // Lets a woken task run as soon as the handler returns, which is why waiter logs
            // before low continues.
            portYIELD_FROM_ISR(woken);
        });
        spawn("waiter", 2, [&] {
            // Clears 0x4 on exit, but returns the bits as they were when the wait was met.
            received = xEventGroupWaitBits(g_group, 0x4, pdTRUE, pdFALSE, portMAX_DELAY);
            trace.add("waiter");
        });
        spawn("low", 1, [&] {
            vTaskDelay(1);
            // low runs at priority 1 after its delay, so the interrupt arrives while waiter is
            // blocked.
            sim_nvic_set_pending(SimExceptionIrq0 + kIrq);
            trace.add("low next");
            end_scenario();
        });
    });
    vEventGroupDelete(g_group);
    EXPECT_EQ(g_isr_results[0], pdPASS);
    EXPECT_EQ(g_bits_seen_in_isr, 0U);  // deferred: nothing set yet inside the interrupt
    EXPECT_EQ(received, 0x4U);
    EXPECT_EQ(trace.str(), "1:isr 1:waiter 1:low next");
}

// The handler queues 17 deferred sets in one go, with nothing running in between to take them off.
// The test expects exactly the seventeenth to be refused.
TEST(KernelEventGroup, DeferredCallsFailOnceTheTimerQueueIsFull) {
    run_scenario([&] {
        g_group = xEventGroupCreate();
        k40test::install_irq(kIrq, 0x20, [] {
            for (BaseType_t& result : g_isr_results) {
                // nullptr for the woken flag: the handler asks for no yield.
                result = xEventGroupSetBitsFromISR(g_group, 0x1, nullptr);
            }
        });
        spawn("low", 1, [&] {
            sim_nvic_set_pending(SimExceptionIrq0 + kIrq);
            end_scenario();
        });
    });
    vEventGroupDelete(g_group);
    // The index is streamed into the failure message to show which call failed.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g_isr_results[i], pdPASS) << i;
    EXPECT_EQ(g_isr_results[16], pdFAIL);
}

// setter sets 0x1 at tick 0, which is not all of 0x3. At tick 1 it sets 0x6, making 0x7, and all
// (priority 3) preempts at once, returns 0x7 and clears only 0x3. p1 sets 0x10 at tick 3 and
// blocks. p2 sets 0x20 at tick 4, completing 0x30, so p2 passes without blocking and logs before
// p1. The barrier then clears 0x30.
TEST(KernelEventGroup, WaitAllClearsOnlyWhenSatisfiedAndSyncMeetsAtTheBarrier) {
    Trace trace;
    EventGroupHandle_t group = nullptr;
    EventBits_t after_sync = 99;
    auto party = [&](const char* name, EventBits_t mine, TickType_t arrive) {
        vTaskDelay(arrive);
        // Sets this party's bit, then waits for both 0x10 and 0x20, which are cleared once the
        // last party arrives.
        xEventGroupSync(group, mine, 0x30, portMAX_DELAY);
        trace.add(name);
    };
    run_scenario([&] {
        group = xEventGroupCreate();
        spawn("all", 3, [&] {
            const EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, portMAX_DELAY);
            trace.add("all " + std::to_string(bits));
        });
        spawn("p1", 2, [&] { party("p1", 0x10, 3); });
        spawn("p2", 2, [&] {
            party("p2", 0x20, 4);
            // Lets p1 log before the group is read and the scenario ends.
            vTaskDelay(1);
            // Only 0x4 is left: all took 0x1 and 0x2, and the barrier took 0x30.
            after_sync = xEventGroupGetBits(group);
            end_scenario();
        });
        spawn("setter", 1, [&] {
            xEventGroupSetBits(group, 0x1);
            trace.add("set 1");
            vTaskDelay(1);
            xEventGroupSetBits(group, 0x6);
            trace.add("set 6");
        });
    });
    vEventGroupDelete(group);
    // "all" leaves 0x4 behind: it clears only the bits it waited for.
    EXPECT_EQ(trace.str(), "0:set 1 1:all 7 1:set 6 4:p2 4:p1");
    EXPECT_EQ(after_sync, 0x4U);
}

// A 16-byte buffer with a trigger level of 4 gets one byte per tick. The reader (priority 2) wakes
// at tick 3 with the fourth byte and preempts the writer before it logs sent 4. Its second receive
// starts at tick 3 with timeout 5 and sees only one byte, below the trigger, so it returns that
// byte at tick 8.
TEST(KernelStreamBuffer, ReaderWakesOnlyAtTheTriggerLevelOrItsTimeout) {
    Trace trace;
    StreamBufferHandle_t stream = nullptr;
    run_scenario([&] {
        stream = xStreamBufferCreate(16, 4);
        spawn("reader", 2, [&] {
            char data[16];
            // Asks for up to 16 bytes but returns as soon as 4 are there.
            size_t read = xStreamBufferReceive(stream, data, sizeof data, portMAX_DELAY);
            trace.add("read " + std::to_string(read));
            // On timeout the receive still returns the bytes that did arrive, here 1.
            read = xStreamBufferReceive(stream, data, sizeof data, 5);
            trace.add("read " + std::to_string(read));
            end_scenario();
        });
        spawn("writer", 1, [&] {
            for (int i = 1; i <= 5; ++i) {
                xStreamBufferSend(stream, "x", 1, 0);
                trace.add("sent " + std::to_string(i));
                vTaskDelay(1);
            }
        });
    });
    vStreamBufferDelete(stream);
    EXPECT_EQ(trace.str(), "0:sent 1 1:sent 2 2:sent 3 3:read 4 3:sent 4 4:sent 5 8:read 1");
}

TEST(KernelStreamBuffer, HoldsItsSizeAndWrapsAround) {
    // A static stream buffer needs storage one byte larger than its capacity: 9 bytes for 8.
    static uint8_t storage[9];
    static StaticStreamBuffer_t control;
    size_t sent[3] = {}, received = 0;
    char out[9] = {};
    BaseType_t full = pdFALSE;
    run_scenario([&] {
        spawn("user", 1, [&] {
            StreamBufferHandle_t stream = xStreamBufferCreateStatic(8, 1, storage, &control);
            // All six bytes fit in eight.
            sent[0] = xStreamBufferSend(stream, "abcdef", 6, 0);
            char skip[4];
            // Removes abcd, leaving ef and six free bytes.
            xStreamBufferReceive(stream, skip, 4, 0);
            // A partial send: ghijkl go in, wrapping past the end of the storage, and it returns
            // 6.
            sent[1] = xStreamBufferSend(stream, "ghijklmn", 8, 0);  // only 6 fit
            full = xStreamBufferIsFull(stream);
            // Reads across the wrap: ef, then ghijkl. out has a ninth byte left at zero, so the
            // string check finds a terminator.
            received = xStreamBufferReceive(stream, out, 8, 0);
            // The buffer is empty again, so all 8 bytes are free.
            sent[2] = xStreamBufferSpacesAvailable(stream);
            end_scenario();
        });
    });
    EXPECT_EQ(sent[0], 6U);
    EXPECT_EQ(sent[1], 6U);
    EXPECT_TRUE(full);
    EXPECT_EQ(received, 8U);
    EXPECT_STREQ(out, "efghijkl");
    EXPECT_EQ(sent[2], 8U);
}

// once fires at 3, and tick fires at 2 and 4. The period change at tick 5 restarts tick from then,
// so it fires at 8 and 11. The stop at 11 comes after that expiry, and nothing fires later.
TEST(KernelTimer, OneShotAutoReloadChangePeriodAndStop) {
    // The timer callback is a lambda without captures, so the trace is static; clear() empties
    // whatever an earlier run of the test left in it.
    static Trace trace;
    trace.clear();
    run_scenario([&] {
        auto callback = [](TimerHandle_t timer) { trace.add(pcTimerGetName(timer)); };
        TimerHandle_t once = xTimerCreate("once", 3, pdFALSE, nullptr, callback);
        TimerHandle_t tick = xTimerCreate("tick", 2, pdTRUE, nullptr, callback);
        // Copies both handles, which are locals of the scenario body.
        spawn("control", 1, [=] {
            xTimerStart(once, 0);
            xTimerStart(tick, 0);
            vTaskDelay(5);
            // By tick 5 the one-shot timer has fired and is no longer active.
            EXPECT_EQ(xTimerIsTimerActive(once), pdFALSE);
            xTimerChangePeriod(tick, 3, 0);  // next at 8
            vTaskDelay(6);
            xTimerStop(tick, 0);
            vTaskDelay(5);
            EXPECT_EQ(xTimerIsTimerActive(tick), pdFALSE);
            xTimerDelete(once, 0);
            xTimerDelete(tick, 0);
            vTaskDelay(1);
            end_scenario();
        });
    });
    EXPECT_EQ(trace.str(), "2:tick 3:once 4:tick 8:tick 11:tick");
}

// The pended call must run in the timer service task, named TimersSrv, with its argument passed
// through.
TEST(KernelTimer, PendedFunctionRunsInTheTimerTask) {
    std::string ran_in;
    uint32_t argument = 0;
    // xTimerPendFunctionCall takes a plain function, so the lambda without captures forwards to
    // this static std::function.
    static std::function<void(uint32_t)> pended;
    pended = [&](uint32_t value) {
        ran_in = pcTaskGetName(nullptr);
        argument = value;
    };
    run_scenario([&] {
        spawn("caller", 1, [&] {
            xTimerPendFunctionCall([](void*, uint32_t value) { pended(value); }, nullptr, 42,
                                   portMAX_DELAY);
            end_scenario();
        });
    });
    EXPECT_EQ(ran_in, "TimersSrv");
    EXPECT_EQ(argument, 42U);
    // pended captures ran_in and argument by reference; clearing it drops those references before
    // the locals go out of scope.
    pended = nullptr;
}

// At tick 2 the sleeper (priority 2) is blocked. Aborting its delay makes it ready, so it preempts
// control, logs and suspends itself before control checks its state.
TEST(KernelTask, SuspendResumeAbortDelayAndDelete) {
    Trace trace;
    run_scenario([&] {
        TaskHandle_t sleeper = spawn("sleeper", 2, [&] {
            vTaskDelay(100);
            trace.add("sleeper woke");
            vTaskSuspend(nullptr);
            trace.add("sleeper resumed");
        });
        spawn("control", 1, [&, sleeper] {
            vTaskDelay(2);
            EXPECT_EQ(eTaskGetState(sleeper), eBlocked);
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdPASS);
            EXPECT_EQ(eTaskGetState(sleeper), eSuspended);
            // A suspended task is not delayed, so a second abort fails.
            EXPECT_EQ(xTaskAbortDelay(sleeper), pdFAIL);
            // Resuming lets the higher-priority sleeper log and finish before control logs.
            vTaskResume(sleeper);
            trace.add("control");
            TaskHandle_t victim = spawn("victim", 1, [] { vTaskDelay(portMAX_DELAY); });
            // Lets victim, which has control's priority, run and block on its endless delay before
            // it is deleted.
            vTaskDelay(1);
            const UBaseType_t before = uxTaskGetNumberOfTasks();
            vTaskDelete(victim);
            // Deleting another task lowers the task count at once.
            EXPECT_EQ(uxTaskGetNumberOfTasks(), before - 1);
            end_scenario();
        });
    });
    EXPECT_EQ(trace.str(), "2:sleeper woke 2:sleeper resumed 2:control");
}

// Each period spends 1.5 ticks working, yet xTaskDelayUntil wakes at 4, 8 and 12. It counts from
// last, which it moves on by 4 at each call, not from the moment of the call.
TEST(KernelTask, DelayUntilKeepsAFixedPeriodDespiteWork) {
    Trace trace;
    run_scenario([&] {
        spawn("periodic", 1, [&] {
            TickType_t last = xTaskGetTickCount();
            for (int i = 0; i < 3; ++i) {
                for (int spin = 0; spin < 15; ++spin)
                    sim_cpu_spin(100'000);  // 1.5 ticks
                xTaskDelayUntil(&last, 4);
                trace.add("period");
            }
            end_scenario();
        });
    });
    EXPECT_EQ(trace.str(), "4:period 8:period 12:period");
}

// other starts at priority 1, below main's 2. Raising it to 5 preempts main at once, so other logs
// before main at tick 0.
TEST(KernelTask, LocalStorageAndPriorityChangesAreVisible) {
    void* stored = nullptr;
    UBaseType_t own_priority = 0;
    Trace trace;
    run_scenario([&] {
        TaskHandle_t other = spawn("other", 1, [&] { trace.add("other"); });
        spawn("main", 2, [&, other] {
            int marker = 0;
            // Sets index 2 of the running task's local storage; reading it back must return the
            // same pointer.
            vTaskSetThreadLocalStoragePointer(nullptr, 2, &marker);
            stored = pvTaskGetThreadLocalStoragePointer(nullptr, 2);
            EXPECT_EQ(stored, &marker);
            vTaskPrioritySet(other, 5);  // runs at once
            vTaskPrioritySet(nullptr, 4);
            own_priority = uxTaskPriorityGet(nullptr);
            trace.add("main");
            end_scenario();
        });
    });
    // stored points at a local that no longer exists, so it is only compared with null.
    EXPECT_NE(stored, nullptr);
    EXPECT_EQ(trace.str(), "0:other 0:main");
    EXPECT_EQ(own_priority, 4U);
}

// The first field holds the overflow count and then the tick on entering. wait is the time left
// passed in; timed_out and left are what xTaskCheckForTimeOut must return.
struct TimeOutCase {
    TimeOut_t entered;  // overflow count -1: before the tick count last wrapped
    TickType_t wait;
    BaseType_t timed_out;
    TickType_t left;
};

TEST(KernelTimeOut, CheckCountsAcrossTheTickWrap) {
    // Each check runs at tick 5, one overflow after the -1 entries. From 0xFFFFFFF0, 5 -
    // 0xFFFFFFF0 modulo 2^32 gives 21 ticks, so a wait of 30 leaves 9 and a wait of 21 is used up.
    // An earlier overflow with entry tick 3, not above 5, means a whole wrap or more. From tick 1,
    // 4 ticks have passed: a wait of 5 leaves 1, a wait of 4 times out, and portMAX_DELAY never
    // times out and keeps its value.
    const TimeOutCase cases[] = {
        {{-1, 0xFFFFFFF0U}, 30, pdFALSE, 9},  // 21 ticks passed across the wrap
        {{-1, 0xFFFFFFF0U}, 21, pdTRUE, 0},
        {{-1, 3}, 30, pdTRUE, 0},  // more than a whole wrap passed
        {{0, 1}, 5, pdFALSE, 1},
        {{0, 1}, 4, pdTRUE, 0},
        {{0, 1}, portMAX_DELAY, pdFALSE, portMAX_DELAY},
    };
    for (const TimeOutCase& c : cases) {
        BaseType_t timed_out = pdFAIL;
        // left is both input and output: it starts at the case's wait and the check reduces it or
        // sets it to zero.
        TickType_t left = c.wait;
        run_scenario([&] {
            spawn("user", 1, [&] {
                vTaskDelay(5);
                // A copy, because the check rewrites the structure when it has not timed out.
                TimeOut_t timeout = c.entered;
                timed_out = xTaskCheckForTimeOut(&timeout, &left);
                end_scenario();
            });
        });
        EXPECT_EQ(timed_out, c.timed_out) << c.entered.xTimeOnEntering << " " << c.wait;
        EXPECT_EQ(left, c.left) << c.entered.xTimeOnEntering << " " << c.wait;
    }
}

}  // namespace
