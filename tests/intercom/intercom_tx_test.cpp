// Transmission: frames of at most 1019 bytes, one transmit permit per frame, time-outs.
#include <gtest/gtest.h>

#include "intercom_system.h"
#include "kiro/core/kernel.h"
#include "sim/world.h"

namespace intercom_test {
namespace {

constexpr uint64_t kFrameWireNs = 1024ULL * 10 * 1'000'000'000 / 11'250'000;

TEST(IntercomTx, TwoAndAHalfKilobytesLeaveAsThreeFramesEachAfterThePreviousOne) {
    System system;
    system.record_host_frames();
    static size_t sent;
    static uint64_t returned_at_ns;
    ASSERT_EQ(system.run({.run_ms = 1000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static uint8_t data[2500];
                                  fill_pattern(data, sizeof data, 3);
                                  kiro_delay_ms(300 - kiro_get_tick());
                                  sent = intercom_tx(intercom, kTestChannel, data, sizeof data,
                                                     KiroWaitForever);
                                  returned_at_ns = sim_clock_now_ns();
                              }}),
              SimRunResult::Stopped);

    EXPECT_EQ(sent, 2500u);
    const auto& frames = system.host_frames();
    ASSERT_EQ(frames.size(), 3u);
    std::vector<uint8_t> joined;
    const size_t sizes[] = {1019, 1019, 462};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].payload.size(), sizes[i]);
        joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
        if (i > 0) {
            // A whole frame's time on the wire apart: the next frame was filled only after the
            // previous one had been handed to the UART.
            EXPECT_GE(frames[i].at_ns - frames[i - 1].at_ns, kFrameWireNs);
        }
    }
    // Byte for byte: no frame was overwritten while its DMA ran.
    EXPECT_EQ(joined, pattern(2500, 3));
    // The call returns once the last frame is queued, before it has left.
    EXPECT_LT(returned_at_ns, frames.back().at_ns - kFrameWireNs / 2);
}

TEST(IntercomTx, TransmitBeforeTheFirstSyncBlocksUntilTheSyncOrItsTimeOut) {
    System system;
    system.record_host_frames();
    system.host().set_silent(true);
    system.at(1200, [&] { system.host().set_silent(false); });
    static size_t sent_with_timeout, sent_forever;
    static uint32_t timeout_took, forever_returned;
    ASSERT_EQ(system.run({.run_ms = 3500,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static const uint8_t data[4] = {1, 2, 3, 4};
                                  uint32_t start = kiro_get_tick();
                                  sent_with_timeout =
                                      intercom_tx(intercom, kTestChannel, data, sizeof data, 50);
                                  timeout_took = kiro_get_tick() - start;
                                  sent_forever = intercom_tx(intercom, kTestChannel, data,
                                                             sizeof data, KiroWaitForever);
                                  forever_returned = kiro_get_tick();
                              }}),
              SimRunResult::Stopped);

    EXPECT_EQ(sent_with_timeout, 0u);
    EXPECT_EQ(timeout_took, 50u);
    EXPECT_EQ(sent_forever, 4u);
    ASSERT_NE(first_sync_tick(), 0u);
    // Transmission is allowed 100 ms after the handshake.
    EXPECT_GE(forever_returned, first_sync_tick() + 100);
    ASSERT_EQ(system.host_frames().size(), 1u);
    EXPECT_EQ(system.host_frames()[0].payload, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(IntercomTx, TimeOutBetweenFramesReturnsWhatWasQueued) {
    System system;
    system.record_host_frames();
    // The host holds our transmitter long enough for the call to time out, not long enough
    // for the link to give up.
    system.at(500, [&] { system.host().hold(true); });
    system.at(1200, [&] { system.host().hold(false); });
    static size_t sent;
    ASSERT_EQ(system.run({.run_ms = 2000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static uint8_t data[3000];
                                  fill_pattern(data, sizeof data, 4);
                                  kiro_delay_ms(600 - kiro_get_tick());
                                  sent =
                                      intercom_tx(intercom, kTestChannel, data, sizeof data, 300);
                              }}),
              SimRunResult::Stopped);

    EXPECT_EQ(sent, 1019u);
    // The queued frame leaves once the host lets go; nothing after it.
    ASSERT_EQ(system.host_frames().size(), 1u);
    EXPECT_EQ(system.host_frames()[0].payload, pattern(1019, 4));
    EXPECT_TRUE(System::log_lines("Other side has died").empty());
}

}  // namespace
}  // namespace intercom_test
