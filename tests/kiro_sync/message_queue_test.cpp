/*
 * Checks KiroMessageQueue inside simulated firmware threads. It covers fixed-size copying in FIFO
 * order, count and space, timeouts measured in ticks, a blocked receiver woken from another
 * thread, the limits on calls from an interrupt, and fatal misuse. LinkProbe, built on the queue's
 * own contract, records which operations notify In or Out. The contract's level answers are read
 * directly to show how they follow the fill state.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cstdint>

#include "kiro/core/event_loop.h"
#include "link_probe.h"
#include "kiro/core/message_queue.h"
#include "firmware_run.h"
#include "kiro/core/thread.h"

namespace {

// The queue is sized with sizeof(Message), so each slot holds the whole struct, including any
// padding.
struct Message {
    uint32_t id;
    uint8_t payload[5];
};

TEST(KiroMessageQueue, CopiesWholeMessagesInOrderAndCountsSlots) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(3, sizeof(Message));
        EXPECT_EQ(kiro_message_queue_get_count(queue), 0u);
        EXPECT_EQ(kiro_message_queue_get_space(queue), 3u);

        for (uint32_t id = 1; id <= 3; id++) {
            Message message{id, {1, 2, 3, 4, static_cast<uint8_t>(id)}};
            ASSERT_EQ(kiro_message_queue_put(queue, &message, 0), KiroStatusOk);
            // Changing the local after the put must not reach the queue; the get loop still sees
            // ids 1 to 3 in order.
            message.id = 99;  // the queue holds a copy
        }
        EXPECT_EQ(kiro_message_queue_get_count(queue), 3u);
        EXPECT_EQ(kiro_message_queue_get_space(queue), 0u);

        for (uint32_t id = 1; id <= 3; id++) {
            Message message{};
            ASSERT_EQ(kiro_message_queue_get(queue, &message, 0), KiroStatusOk);
            EXPECT_EQ(message.id, id);
            EXPECT_EQ(message.payload[4], id);
        }
        Message message{};
        // An empty queue with timeout 0 fails at once, and a null buffer is a parameter error for
        // both put and get.
        EXPECT_EQ(kiro_message_queue_get(queue, &message, 0), KiroStatusErrorResource);
        EXPECT_EQ(kiro_message_queue_put(queue, nullptr, 0), KiroStatusErrorParameter);
        EXPECT_EQ(kiro_message_queue_get(queue, nullptr, 0), KiroStatusErrorParameter);

        ASSERT_EQ(kiro_message_queue_put(queue, &message, 0), KiroStatusOk);
        // Reset drops the message just put, bringing the count back to zero.
        EXPECT_EQ(kiro_message_queue_reset(queue), KiroStatusOk);
        EXPECT_EQ(kiro_message_queue_get_count(queue), 0u);
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueue, FullQueueFailsAtOnceOrAfterExactlyTheTimeout) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(1, sizeof(uint32_t));
        const uint32_t value = 7;
        ASSERT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusOk);

        uint32_t start = kiro_get_tick();
        // Timeout 0 returns without any tick passing. Timeout 10 blocks for exactly 10 ticks
        // before giving up, and the queue still holds its one value.
        EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusErrorResource);
        EXPECT_EQ(kiro_get_tick() - start, 0u);

        start = kiro_get_tick();
        EXPECT_EQ(kiro_message_queue_put(queue, &value, 10), KiroStatusErrorTimeout);
        EXPECT_EQ(kiro_get_tick() - start, 10u);
        EXPECT_EQ(kiro_message_queue_get_count(queue), 1u);
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueue, BlockedReceiverWakesOnPutFromAnotherThread) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(2, sizeof(uint32_t));
        KiroThread* producer = k40test::start_thread("Producer", [queue] {
            kiro_delay_tick(5);
            const uint32_t value = 0xC0FFEE;
            kiro_message_queue_put(queue, &value, KiroWaitForever);
        });

        const uint32_t start = kiro_get_tick();
        uint32_t received = 0;
        // The receiver blocks with a 100-tick limit and wakes 5 ticks later, when the producer's
        // put arrives into the empty two-slot queue.
        EXPECT_EQ(kiro_message_queue_get(queue, &received, 100), KiroStatusOk);
        EXPECT_EQ(received, 0xC0FFEEu);
        EXPECT_EQ(kiro_get_tick() - start, 5u);
        k40test::join_and_free(producer);
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueue, InterruptsMayNotWaitOrReset) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(1, sizeof(uint32_t));
        k40test::run_in_interrupt([queue] {
            uint32_t value = 1;
            // In an interrupt a nonzero timeout is a parameter error and nothing is stored; only
            // zero-timeout puts and gets go through.
            EXPECT_EQ(kiro_message_queue_put(queue, &value, 5), KiroStatusErrorParameter);
            EXPECT_EQ(kiro_message_queue_get_count(queue), 0u);
            EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusOk);
            EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusErrorResource);
            EXPECT_EQ(kiro_message_queue_get_space(queue), 0u);
            // Reset from an interrupt is refused with its own ISR status.
            EXPECT_EQ(kiro_message_queue_reset(queue), KiroStatusErrorISR);
            EXPECT_EQ(kiro_message_queue_get(queue, &value, 5), KiroStatusErrorParameter);
            EXPECT_EQ(kiro_message_queue_get(queue, &value, 0), KiroStatusOk);
            EXPECT_EQ(kiro_message_queue_get(queue, &value, 0), KiroStatusErrorResource);
            EXPECT_EQ(kiro_message_queue_get_space(queue), 1u);
        });
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueue, NotifiesInOnPutAndOutOnGetAndResetOnlyWhenTheyHappen) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(1, sizeof(uint32_t));
        auto probe = std::make_unique<LinkProbe>(queue, &kiro_message_queue_event_loop_contract);
        uint32_t value = 3;

        // Only successful operations notify: a put gives In and a get gives Out, while the failed
        // put and get add nothing.
        EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusOk);
        EXPECT_EQ(probe->take(), "I");
        EXPECT_EQ(kiro_message_queue_put(queue, &value, 0), KiroStatusErrorResource);
        EXPECT_EQ(probe->take(), "");
        EXPECT_EQ(kiro_message_queue_get(queue, &value, 0), KiroStatusOk);
        EXPECT_EQ(probe->take(), "O");
        EXPECT_EQ(kiro_message_queue_get(queue, &value, 0), KiroStatusErrorResource);
        EXPECT_EQ(probe->take(), "");
        // Reset notifies Out even though the queue is already empty at this point.
        EXPECT_EQ(kiro_message_queue_reset(queue), KiroStatusOk);
        EXPECT_EQ(probe->take(), "O");
        // A put and a get from an interrupt notify just like those from a thread.
        k40test::run_in_interrupt([queue, &value] {
            kiro_message_queue_put(queue, &value, 0);
            kiro_message_queue_get(queue, &value, 0);
        });
        EXPECT_EQ(probe->take(), "IO");
        // The probe must go before the queue, because freeing a queue that is still subscribed is
        // fatal, as the last test shows.
        probe.reset();
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueue, ContractReportsLevels) {
    k40test::run_thread_test([] {
        KiroMessageQueue* queue = kiro_message_queue_alloc(2, 1);
        const auto& contract = kiro_message_queue_event_loop_contract;
        // Encodes the two levels as a string: In is true while at least one message is queued, and
        // Out is true while a slot is free.
        const auto levels = [&] {
            return std::string(contract.get_level(queue, KiroEventLoopEventIn) ? "i" : "-") +
                   (contract.get_level(queue, KiroEventLoopEventOut) ? "o" : "-");
        };
        const uint8_t byte = 0;
        // With capacity 2, the empty, one-message and full states give "-o", "io" and "i-".
        EXPECT_EQ(levels(), "-o");
        kiro_message_queue_put(queue, &byte, 0);
        EXPECT_EQ(levels(), "io");
        kiro_message_queue_put(queue, &byte, 0);
        EXPECT_EQ(levels(), "i-");
        kiro_message_queue_free(queue);
    });
}

TEST(KiroMessageQueueDeathTest, MisuseIsFatal) {
    // A zero capacity or a zero message size is rejected at allocation.
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] { kiro_message_queue_alloc(0, 4); }),
                      "kiro_check failed");
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] { kiro_message_queue_alloc(4, 0); }),
                      "kiro_check failed");
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] {
                          KiroMessageQueue* queue = kiro_message_queue_alloc(1, 1);
                          // Asking for a level with the whole mask instead of one direction ends
                          // in the general "Fatal Error" crash rather than a failed check.
                          kiro_message_queue_event_loop_contract.get_level(queue,
                                                                           KiroEventLoopEventMask);
                      }),
                      "Fatal Error");
}

TEST(KiroMessageQueueDeathTest, FreeingASubscribedQueueIsFatal) {
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] {
                          KiroMessageQueue* queue = kiro_message_queue_alloc(1, 1);
                          // The loop keeps its subscription to the queue, so the free that follows
                          // fails its check.
                          kiro_event_loop_subscribe_message_queue(
                              kiro_event_loop_alloc(), queue, KiroEventLoopEventIn,
                              [](KiroEventLoopObject*, void*) {}, nullptr);
                          kiro_message_queue_free(queue);
                      }),
                      "kiro_check failed");
}

}  // namespace
