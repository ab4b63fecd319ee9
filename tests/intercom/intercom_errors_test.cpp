// Link errors with handling enabled: the frame dump, the unrecoverable state and what still
// works in it.
#include <gtest/gtest.h>

#include <cstdio>

#include "intercom_system.h"
#include "k40host/frame.h"
#include "kiro/core/kernel.h"

namespace intercom_test {
namespace {

// Collects, in the order they happened, the message of every error event the firmware published,
// so a test can check both how many errors occurred and what each one said.
std::vector<std::string> error_messages() {
    std::vector<std::string> messages;
    for (const FirmwareEvent& event : System::firmware_events()) {
        if (event.type == IntercomEventTypeError) {
            messages.push_back(event.message);
        }
    }
    return messages;
}

// Counts only the sync-state events that report the link as out of sync. Events reporting a return
// to sync are ignored, so a single drop gives 1 however often the error is repeated afterwards.
size_t false_states() {
    size_t count = 0;
    for (const FirmwareEvent& event : System::firmware_events()) {
        count += event.type == IntercomEventTypeSyncStateChanged && !event.is_in_sync ? 1 : 0;
    }
    return count;
}

// Builds the text of the firmware's frame dump: the channel byte, the size from bytes 1 and 2
// (little-endian), then every one of the 1019 payload-area bytes, filler included, as uppercase
// hex with a trailing space. For example, size bytes 8 and 0 give "size : 8".
std::string expected_dump(const k40host::FrameBytes& frame) {
    std::string text = "chan : " + std::to_string(frame[0]) +
                       "\r\nsize : " + std::to_string(frame[1] | frame[2] << 8) + "\r\ndata : \r\n";
    char hex[8];
    for (size_t i = 0; i < 1019; ++i) {
        // The break comes before bytes 32, 64 and so on, giving 32 bytes per line and a last line
        // of 27 bytes (1019 = 31 × 32 + 27).
        if (i != 0 && i % 32 == 0) {
            text += "\r\n";
        }
        std::snprintf(hex, sizeof hex, "%02X ", frame[3 + i]);
        text += hex;
    }
    // The check is bytes 1022 and 1023 read little-endian and printed as four hex digits.
    std::snprintf(hex, sizeof hex, "%04X", frame[1022] | frame[1023] << 8);
    // The line break keeps the next log line from running on after the check.
    return text + "\r\ncheck: 0x" + hex + "\r\n";
}

TEST(IntercomErrors, CorruptedFrameIsDumpedThenTheErrorRepeatsEvery5000ms) {
    System system;
    system.record_host_frames();
    k40host::FrameBytes corrupted = k40host::frame_build(kTestChannel, pattern(8, 1));
    // Flipping the lowest bit of the check's low byte leaves the header and payload untouched, so
    // the only fault in the frame is the check.
    corrupted[1022] ^= 0x01;
    system.at(300, [&] { system.host().send_frame_bytes(corrupted); });
    // Reception has stopped for good; transmission still works.
    system.at(1000, [&] {
        system.host().send_frame_bytes(k40host::frame_build(kTestChannel, pattern(8, 2)));
    });
    ASSERT_EQ(system.run({.run_ms = 11000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  // Waits until absolute tick 2000, after both host frames. The
                                  // transmit therefore happens while reception is already dead.
                                  kiro_delay_ms(2000 - kiro_get_tick());
                                  static const uint8_t byte = 7;
                                  intercom_tx(intercom, kTestChannel, &byte, 1, KiroWaitForever);
                              }}),
              SimRunResult::Stopped);

    const std::string log = System::log();
    const size_t dump_at = log.find(expected_dump(corrupted));
    ASSERT_NE(dump_at, std::string::npos) << log;
    const auto lines = System::log_lines("Corrupted frame received");
    ASSERT_EQ(lines.size(), 3u);
    // The first "Corrupted frame received" line must come after the dump, so the dump is written
    // first.
    EXPECT_GT(log.find("Corrupted frame received"), dump_at);
    EXPECT_NEAR(lines[1].tick - lines[0].tick, 5000.0, 10.0);
    EXPECT_NEAR(lines[2].tick - lines[1].tick, 5000.0, 10.0);
    EXPECT_EQ(error_messages(), std::vector<std::string>(3, "Corrupted frame received"));
    // Three errors but only one out-of-sync event, because the state is published on the
    // transition only.
    EXPECT_EQ(false_states(), 1u);
    // Even the valid frame sent at 1000 ms is never delivered.
    EXPECT_TRUE(System::firmware_frames().empty());
    ASSERT_EQ(system.host_frames().size(), 1u);
    EXPECT_EQ(system.host_frames()[0].payload, std::vector<uint8_t>{7});
}

TEST(IntercomErrors, HostHoldingCtsOver1000msIsTheOtherSideDying) {
    System system;
    system.record_host_frames();
    system.at(300, [&] { system.host().hold(true); });
    system.at(3000, [&] { system.host().hold(false); });
    // Static, because the firmware body lambda captures nothing and can only hand its result out
    // through such a variable.
    static size_t sent_after_death;
    ASSERT_EQ(system.run({.run_ms = 7000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  static const uint8_t data[10] = {};
                                  kiro_delay_ms(400 - kiro_get_tick());
                                  intercom_tx(intercom, kTestChannel, data, sizeof data,
                                              KiroWaitForever);
                                  // By tick 2000 the other side has already been declared dead at
                                  // about 1400 ms. This second transmit gives up after 500 ms
                                  // without having sent anything.
                                  kiro_delay_ms(2000 - kiro_get_tick());
                                  sent_after_death =
                                      intercom_tx(intercom, kTestChannel, data, sizeof data, 500);
                              }}),
              SimRunResult::Stopped);

    const auto lines = System::log_lines("Other side has died");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].tick, 1400.0, 5.0);  // 1000 ms after the frame's DMA started
    // The error repeats every 5000 ms, so a 7000 ms run sees it at about 1400 and 6400 ms.
    EXPECT_NEAR(lines[1].tick - lines[0].tick, 5000.0, 10.0);
    EXPECT_EQ(error_messages(), std::vector<std::string>(2, "Other side has died"));
    EXPECT_EQ(false_states(), 1u);
    // The service thread stays in the error: the permit never comes back.
    EXPECT_EQ(sent_after_death, 0u);
    EXPECT_EQ(system.host_frames().size(), 1u);  // the held frame, once let go
}

}  // namespace
}  // namespace intercom_test
