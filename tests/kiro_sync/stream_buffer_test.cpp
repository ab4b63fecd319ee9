/*
 * Exercises byte stream buffers allocated with a capacity and a trigger level, such as alloc(8,
 * 4). It checks that a buffer holds exactly its capacity and that a subscribed loop gets an In
 * letter only once the trigger level is reached. It also checks Out letters as space frees, calls
 * made from an interrupt handler, a blocked receiver that waits for the trigger level, and fatal
 * misuse. A LinkProbe collects the letters, and the event-loop contract reports the level of each
 * direction.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <string>

#include "kiro/core/event_loop.h"
#include "link_probe.h"
#include "firmware_run.h"
#include "kiro/core/stream_buffer.h"
#include "kiro/core/thread.h"

namespace {

TEST(KiroStreamBuffer, HoldsExactlyItsSize) {
    k40test::run_thread_test([] {
        KiroStreamBuffer* stream = kiro_stream_buffer_alloc(16, 1);
        const char text[] = "0123456789abcdefXYZ";
        EXPECT_EQ(kiro_stream_buffer_spaces_available(stream), 16u);
        // Of the 19 bytes sent with a zero timeout, only 16 fit; the return value is the number
        // accepted, and "XYZ" is dropped.
        EXPECT_EQ(kiro_stream_buffer_send(stream, text, 19, 0), 16u);
        EXPECT_EQ(kiro_stream_buffer_spaces_available(stream), 0u);
        EXPECT_EQ(kiro_stream_buffer_send(stream, text, 1, 0), 0u);

        char received[20] = {};
        // The 20-byte zeroed buffer leaves a terminator after the 16 bytes received, so the string
        // comparison stops there.
        EXPECT_EQ(kiro_stream_buffer_receive(stream, received, sizeof(received), 0), 16u);
        EXPECT_EQ(std::string(received), "0123456789abcdef");
        EXPECT_EQ(kiro_stream_buffer_bytes_available(stream), 0u);
        kiro_stream_buffer_free(stream);
    });
}

TEST(KiroStreamBuffer, InNotificationWaitsForTheTriggerLevel) {
    k40test::run_thread_test([] {
        KiroStreamBuffer* stream = kiro_stream_buffer_alloc(8, 4);
        auto probe = std::make_unique<LinkProbe>(stream, &kiro_stream_buffer_event_loop_contract);
        const auto& contract = kiro_stream_buffer_event_loop_contract;
        char data[8] = {};

        EXPECT_EQ(kiro_stream_buffer_send(stream, data, 3, 0), 3u);
        // Three bytes are below the trigger of 4, yet the In level is already true because bytes
        // are readable.
        EXPECT_EQ(probe->take(), "");  // a subscribed loop is not woken below the level
        EXPECT_TRUE(contract.get_level(stream, KiroEventLoopEventIn));
        EXPECT_EQ(kiro_stream_buffer_send(stream, data, 1, 0), 1u);
        // The fourth byte reaches the trigger level, and the next 4 bytes fill all 8 and notify
        // again.
        EXPECT_EQ(probe->take(), "I");
        EXPECT_EQ(kiro_stream_buffer_send(stream, data, 4, 0), 4u);
        EXPECT_EQ(probe->take(), "I");
        EXPECT_FALSE(contract.get_level(stream, KiroEventLoopEventOut));
        // A full buffer accepts nothing and adds no letter.
        EXPECT_EQ(kiro_stream_buffer_send(stream, data, 1, 0), 0u);
        EXPECT_EQ(probe->take(), "");

        EXPECT_EQ(kiro_stream_buffer_receive(stream, data, 2, 0), 2u);
        EXPECT_EQ(probe->take(), "O");
        EXPECT_EQ(kiro_stream_buffer_receive(stream, data, 8, 0), 6u);
        EXPECT_EQ(kiro_stream_buffer_receive(stream, data, 8, 0), 0u);
        // Receiving the remaining 6 bytes and then nothing adds a single Out letter in total, and
        // the empty buffer drops the In level.
        EXPECT_EQ(probe->take(), "O");
        EXPECT_FALSE(contract.get_level(stream, KiroEventLoopEventIn));

        k40test::run_in_interrupt([stream, &data] {
            // Inside an interrupt, a timeout of 100 is accepted here, and both calls move all 5
            // bytes at once.
            EXPECT_EQ(kiro_stream_buffer_send(stream, data, 5, 100), 5u);
            EXPECT_EQ(kiro_stream_buffer_receive(stream, data, 5, 100), 5u);
        });
        EXPECT_EQ(probe->take(), "IO");
        probe.reset();
        kiro_stream_buffer_free(stream);
    });
}

TEST(KiroStreamBuffer, BlockedReceiverWakesOnceTheTriggerLevelIsReached) {
    k40test::run_thread_test([] {
        KiroStreamBuffer* stream = kiro_stream_buffer_alloc(16, 4);
        KiroThread* sender = k40test::start_thread("Sender", [stream] {
            // The sender delivers one byte every 2 ticks, so the fourth byte, which reaches the
            // trigger level, arrives at tick 8.
            for (char byte : std::string("abcd")) {
                kiro_delay_tick(2);
                kiro_stream_buffer_send(stream, &byte, 1, 0);
            }
        });
        const uint32_t start = kiro_get_tick();
        char received[16] = {};
        // The receive returns at the trigger level, not with the first byte, even though the
        // buffer has room for 16.
        EXPECT_EQ(kiro_stream_buffer_receive(stream, received, sizeof(received), 100), 4u);
        EXPECT_EQ(std::string(received), "abcd");
        EXPECT_EQ(kiro_get_tick() - start, 8u);
        k40test::join_and_free(sender);
        kiro_stream_buffer_free(stream);
    });
}

TEST(KiroStreamBufferDeathTest, MisuseIsFatal) {
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] { kiro_stream_buffer_alloc(0, 0); }),
                      "kiro_check failed");
    // A stream with an Out subscription, freed while still subscribed, must end in a failed check;
    // so must a zero capacity.
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] {
                          KiroStreamBuffer* stream = kiro_stream_buffer_alloc(4, 1);
                          kiro_event_loop_subscribe_stream_buffer(
                              kiro_event_loop_alloc(), stream, KiroEventLoopEventOut,
                              [](KiroEventLoopObject*, void*) {}, nullptr);
                          kiro_stream_buffer_free(stream);
                      }),
                      "kiro_check failed");
}

}  // namespace
