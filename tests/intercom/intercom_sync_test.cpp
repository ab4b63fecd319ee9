// Synchronisation with the host: the initial attempts, resyncs the host asks for, the published
// sync state, and a resync asked for while a frame of ours is on its way.
#include <gtest/gtest.h>

#include "intercom_system.h"
#include "kiro/core/kernel.h"

namespace intercom_test {
namespace {

std::vector<bool> sync_states(const std::vector<FirmwareEvent>& events) {
    std::vector<bool> states;
    for (const FirmwareEvent& event : events) {
        if (event.type == IntercomEventTypeSyncStateChanged) {
            states.push_back(event.is_in_sync);
        }
    }
    return states;
}

TEST(IntercomSync, InitialSyncIsRetriedEvery500msUntilTheHostAnswers) {
    System system;
    system.host().set_silent(true);
    system.at(3200, [&] { system.host().set_silent(false); });
    ASSERT_EQ(system.run({.run_ms = 6000}), SimRunResult::Stopped);

    // Each attempt runs its first step for 1000 ms, then waits 500 ms.
    const auto failures = System::log_lines("Initial sync failed, retrying in 500 ms");
    ASSERT_EQ(failures.size(), 3u) << System::log();
    for (size_t i = 1; i < failures.size(); ++i) {
        EXPECT_NEAR(failures[i].tick - failures[i - 1].tick, 1500.0, 5.0);
    }
    EXPECT_TRUE(system.host().in_sync());
    ASSERT_NE(first_sync_tick(), 0u);
    EXPECT_GT(first_sync_tick(), failures.back().tick + 500);
    EXPECT_EQ(sync_states(System::firmware_events()), std::vector<bool>{true});
}

TEST(IntercomSync, StateTrueIsPublishedAfterEverySyncAndFalseOnlyOnTheTransition) {
    System system;
    system.at(500, [&] { system.host().request_resync(); });
    system.at(1000, [&] { system.host().request_resync(); });
    // A framing error drops the link (false), a transmit error later finds it dropped already.
    system.at(1500, [&] { system.host().send_corrupted_frame(kTestChannel, pattern(8, 1)); });
    system.at(2000, [&] { system.host().hold(true); });
    ASSERT_EQ(system.run({.run_ms = 4000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  kiro_delay_ms(2100 - kiro_get_tick());
                                  static const uint8_t byte = 1;
                                  intercom_tx(intercom, kTestChannel, &byte, 1, KiroWaitForever);
                              }}),
              SimRunResult::Stopped)
        << System::log();

    const auto& events = System::firmware_events();
    EXPECT_EQ(sync_states(events), (std::vector<bool>{true, true, true, false})) << System::log();
    // Subscribers still read the previous state while the new one is published.
    std::vector<bool> read_during;
    for (const FirmwareEvent& event : events) {
        if (event.type == IntercomEventTypeSyncStateChanged) {
            read_during.push_back(event.read_during_publish);
        }
    }
    EXPECT_EQ(read_during, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(System::log_lines("Corrupted frame received").size(), 1u);
    EXPECT_EQ(System::log_lines("Other side has died").size(), 1u);
}

TEST(IntercomSync, FailedResyncRequestedByTheHostIsUnrecoverable) {
    System system;
    system.at(500, [&] {
        system.host().set_silent(true);
        system.host().request_resync();
    });
    ASSERT_EQ(system.run({.run_ms = 12000}), SimRunResult::Stopped);

    const auto lines = System::log_lines("Externally requested sync failed");
    ASSERT_EQ(lines.size(), 3u) << System::log();
    EXPECT_NEAR(lines[0].tick, 1500.0, 10.0);  // the first step gives up after 1000 ms
    EXPECT_NEAR(lines[1].tick - lines[0].tick, 5000.0,
                10.0);  // plus the time the line takes to leave
    EXPECT_NEAR(lines[2].tick - lines[1].tick, 5000.0, 10.0);
    const auto& events = System::firmware_events();
    EXPECT_EQ(sync_states(events), (std::vector<bool>{true, false}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, IntercomEventTypeError);
    EXPECT_EQ(events.back().message, "Externally requested sync failed");
}

TEST(IntercomSync, FailedResyncWithHandlingDisabledIsLoggedAndBlocksTransmission) {
    System system;
    system.at(500, [&] {
        system.host().set_silent(true);
        system.host().request_resync();
    });
    static size_t sent_after_failure;
    ASSERT_EQ(system.run({.run_ms = 3000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  intercom_error_handling_disable(intercom);
                                  kiro_delay_ms(2000 - kiro_get_tick());
                                  static const uint8_t byte = 1;
                                  sent_after_failure =
                                      intercom_tx(intercom, kTestChannel, &byte, 1, 200);
                              }}),
              SimRunResult::Stopped);

    EXPECT_EQ(System::log_lines("Intercom error in disabled state: 0").size(), 1u);
    EXPECT_TRUE(System::log_lines("Externally requested sync failed").empty());
    EXPECT_EQ(sent_after_failure, 0u);
}

// A resync asked for while a frame of ours is on the wire waits until that frame has left: the
// host gets it whole, then the handshake runs and frames flow again.
TEST(IntercomSync, ResyncDuringATransmissionLetsTheFrameFinishFirst) {
    System system;
    system.record_host_frames();
    system.at(400, [&] { system.host().pulse_mid_transfer(); });
    ASSERT_EQ(system.run({.run_ms = 1500,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static uint8_t data[IntercomFrameDataSize];
                                  kiro_delay_ms(500 - kiro_get_tick());
                                  fill_pattern(data, sizeof data, 1);
                                  intercom_tx(intercom, kTestChannel, data, sizeof data,
                                              KiroWaitForever);
                                  kiro_delay_ms(1000 - kiro_get_tick());
                                  fill_pattern(data, 10, 2);
                                  intercom_tx(intercom, kTestChannel, data, 10, KiroWaitForever);
                              }}),
              SimRunResult::Stopped);

    ASSERT_EQ(system.host_frames().size(), 2u);
    EXPECT_EQ(system.host_frames()[0].payload, pattern(IntercomFrameDataSize, 1));
    EXPECT_EQ(system.host_frames()[1].payload, pattern(10, 2));
    EXPECT_EQ(sync_states(System::firmware_events()), (std::vector<bool>{true, true}));
    EXPECT_EQ(system.host().stats().syncs_succeeded, 2u);
    EXPECT_EQ(system.host().stats().frames_invalid, 0u);
}

// The deferred handshake may outlast the finished frame's transmit time-out without tripping it:
// here the host pulses during the frame but answers only 900 ms later.
TEST(IntercomSync, SlowResyncAfterAFrameIsNoTransmitError) {
    System system;
    system.at(400, [&] {
        system.host().set_silent(true);
        system.host().pulse_mid_transfer();
    });
    system.at(1400, [&] {
        system.host().set_silent(false);
        system.host().request_resync();  // the chip is still in its first step
    });
    ASSERT_EQ(system.run({.run_ms = 2500,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static uint8_t data[IntercomFrameDataSize];
                                  kiro_delay_ms(500 - kiro_get_tick());
                                  intercom_tx(intercom, kTestChannel, data, sizeof data,
                                              KiroWaitForever);
                              }}),
              SimRunResult::Stopped);

    EXPECT_TRUE(System::log_lines("[IntercomSrv]").empty()) << System::log();
    EXPECT_EQ(sync_states(System::firmware_events()), (std::vector<bool>{true, true}));
    EXPECT_TRUE(system.host().in_sync());
}

// The firmware as it starts on the device, with the host on its wire.
TEST(IntercomSync, WholeFirmwareComesIntoSyncWithTheHost) {
    System system;
    ASSERT_EQ(system.run_whole_firmware(2000), SimRunResult::Stopped);
    EXPECT_TRUE(system.host().in_sync());
    EXPECT_EQ(System::log_lines("Starting service IntercomSrv").size(), 1u);
    EXPECT_TRUE(System::log_lines("Initial sync failed").empty());
}

}  // namespace
}  // namespace intercom_test
