// Reception: which frames reach the channel callbacks, and how reception behaves when the host
// misbehaves (garbage between frames, a host that vanishes mid-frame).
#include <gtest/gtest.h>

#include "intercom_system.h"
#include "k40host/frame.h"
#include "kiro/core/kernel.h"
#include "sim/devices/uart.h"

namespace intercom_test {
namespace {

using k40host::FrameBytes;

// Builds a valid frame whose payload is the deterministic pattern for the given size and seed.
FrameBytes frame_with(uint8_t channel, size_t payload_size, uint8_t seed) {
    return k40host::frame_build(channel, pattern(payload_size, seed));
}

// data_size 1020 with the check a receiver would compute if it trusted that size: the CRC over
// bytes 0 to 1022, where byte 1022 is the check's own low byte, so the payload is varied until
// that byte is a fixed point.
FrameBytes frame_of_size_1020_with_matching_check() {
    // Tries all 256 low bytes for each seed and moves to the next seed if none is a fixed point.
    // The loop has no other exit.
    for (uint8_t seed = 0;; ++seed) {
        FrameBytes frame = frame_with(kTestChannel, IntercomFrameDataSize, seed);
        // 1020 is written little-endian: the low byte is 0xFC and the high byte is 0x03.
        frame[1] = 1020 & 0xFF;
        frame[2] = 1020 >> 8;
        for (int low = 0; low < 256; ++low) {
            frame[1022] = static_cast<uint8_t>(low);
            const uint16_t check = k40host::frame_crc16(std::span(frame).first(1023));
            if ((check & 0xFF) == low) {
                // Byte 1023 lies outside the 1023 checked bytes, so setting it to the high byte of
                // the check leaves that check unchanged.
                frame[1023] = static_cast<uint8_t>(check >> 8);
                return frame;
            }
        }
    }
}

// Replaces the channel and recomputes the check over header and payload. A size of 7 gives a CRC
// over 10 bytes. The frame is then well formed apart from its channel number.
FrameBytes with_channel(FrameBytes frame, uint8_t channel) {
    frame[0] = channel;
    const size_t size = frame[1] | frame[2] << 8;
    const uint16_t check = k40host::frame_crc16(std::span(frame).first(3 + size));
    frame[1022] = static_cast<uint8_t>(check & 0xFF);
    frame[1023] = static_cast<uint8_t>(check >> 8);
    return frame;
}

// With error handling disabled a rejected frame only logs, so one run shows every case.
TEST(IntercomRx, WhichFramesReachTheCallback) {
    FrameBytes noisy_filler = frame_with(kTestChannel, 5, 2);
    // The filler runs from byte 8, just past the 5-byte payload, up to byte 1021. It is filled
    // with i × 13 truncated to 8 bits, which is outside the check.
    for (size_t i = 3 + 5; i < 1022; ++i) {
        noisy_filler[i] = static_cast<uint8_t>(i * 13);
    }
    FrameBytes corrupted = frame_with(kTestChannel, 40, 5);
    corrupted[1022] ^= 0x01;
    FrameBytes size_65535 = frame_with(kTestChannel, 10, 6);
    size_65535[1] = size_65535[2] = 0xFF;

    const struct {
        const char* name;
        FrameBytes frame;
        bool delivered;
        bool framing_error;
    } cases[] = {
        {"full payload", frame_with(kTestChannel, 1019, 1), true, false},
        {"size 1020 with a matching check", frame_of_size_1020_with_matching_check(), false, true},
        {"empty payload", frame_with(kTestChannel, 0, 0), true, false},
        {"noise in the filler", noisy_filler, true, false},
        {"check off by one bit", corrupted, false, true},
        {"channel 16 with a valid check", with_channel(frame_with(0, 7, 7), 16), false, true},
        {"channel 255 with a valid check", with_channel(frame_with(0, 7, 8), 255), false, true},
        {"size 65535", size_65535, false, true},
        {"channel without a callback", frame_with(9, 20, 9), false, false},
        {"short payload after all that", frame_with(kTestChannel, 3, 10), true, false},
    };

    System system;
    system.at(300, [&] {
        // All cases go out back to back. With handling disabled a rejected frame does not stop
        // reception, so every later case is still judged.
        for (const auto& c : cases) {
            system.host().send_frame_bytes(c.frame);
        }
    });
    ASSERT_EQ(
        system.run({.run_ms = 1000,
                    .firmware_body =
                        [](Intercom* intercom) { intercom_error_handling_disable(intercom); }}),
        SimRunResult::Stopped);

    std::vector<std::vector<uint8_t>> expected;
    size_t framing_errors = 0;
    for (const auto& c : cases) {
        if (c.delivered) {
            // The expected payload is the data_size bytes following the 3-byte header.
            const size_t size = c.frame[1] | c.frame[2] << 8;
            expected.emplace_back(c.frame.begin() + 3, c.frame.begin() + 3 + size);
        }
        framing_errors += c.framing_error ? 1 : 0;
    }
    std::vector<std::vector<uint8_t>> received;
    for (const FirmwareFrame& frame : System::firmware_frames()) {
        received.push_back(frame.payload);
    }
    EXPECT_EQ(received, expected);
    // Exactly one such log line is expected for each case marked as a framing error.
    EXPECT_EQ(System::log_lines("Intercom error in disabled state: 1").size(), framing_errors);
    // With handling disabled, the usual corrupted-frame error line is never logged.
    EXPECT_TRUE(System::log_lines("Corrupted frame received").empty());
}

// The link does not realign frames by itself: bytes between frames shift every frame after them
// until a resync starts reception afresh.
TEST(IntercomRx, GarbageShiftsFramesUntilAResync) {
    System system;
    system.at(300, [&] {
        const uint8_t garbage[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
        // The 5 garbage bytes shift the frame boundary. The 1024 bytes read from there contain no
        // valid frame, so the first frame yields one framing error and no delivery.
        system.host().send_raw(garbage);
        system.host().send_frame_bytes(frame_with(kTestChannel, 100, 1));
    });
    // The resync at 400 ms starts reception afresh, so the frame sent at 700 ms arrives aligned
    // and is the only one delivered.
    system.at(400, [&] { system.host().request_resync(); });
    system.at(700, [&] { system.host().send_frame_bytes(frame_with(kTestChannel, 100, 2)); });
    ASSERT_EQ(
        system.run({.run_ms = 1000,
                    .firmware_body =
                        [](Intercom* intercom) { intercom_error_handling_disable(intercom); }}),
        SimRunResult::Stopped);

    EXPECT_EQ(System::log_lines("Intercom error in disabled state: 1").size(), 1u);
    ASSERT_EQ(System::firmware_frames().size(), 1u);
    EXPECT_EQ(System::firmware_frames()[0].payload, pattern(100, 2));
}

TEST(IntercomRx, HostVanishingMidFrameLeavesNoTraceAfterTheNextResync) {
    System system;
    system.at(300, [&] {
        const FrameBytes frame = frame_with(kTestChannel, 1019, 1);
        // Only 500 of the 1024 bytes are sent before the peer detaches at 310 ms.
        system.host().send_raw(std::span(frame).first(500));
    });
    system.at(310, [&] { system.peer().detach(); });
    system.at(400, [&] { system.peer().attach(); });
    // The resync after reattaching discards the partial frame. The frame at 700 ms is then
    // delivered alone, and the service logs nothing.
    system.at(410, [&] { system.host().request_resync(); });
    system.at(700, [&] { system.host().send_frame_bytes(frame_with(kTestChannel, 50, 2)); });
    ASSERT_EQ(system.run({.run_ms = 1000}), SimRunResult::Stopped);

    ASSERT_EQ(System::firmware_frames().size(), 1u);
    EXPECT_EQ(System::firmware_frames()[0].payload, pattern(50, 2));
    EXPECT_TRUE(System::log_lines("[IntercomSrv]").empty()) << System::log();
}

// Without byte timing the same link works both ways (the mode of the throughput benchmarks).
TEST(IntercomRx, FramesFlowWithBaudModellingOff) {
    // This guard switches byte timing back on in its destructor, so the setting is restored even
    // when an ASSERT leaves the test early.
    struct BaudModellingOff {
        BaudModellingOff() { simdev::uart_set_baud_modelling(false); }
        ~BaudModellingOff() { simdev::uart_set_baud_modelling(true); }
    } baud_modelling_off;
    System system;
    system.record_host_frames();
    system.at(300, [&] {
        for (uint8_t seed = 1; seed <= 3; ++seed) {
            system.host().send_frame_bytes(frame_with(kTestChannel, 1019, seed));
        }
    });
    ASSERT_EQ(system.run({.run_ms = 1000,
                          .firmware_body =
                              [](Intercom* intercom) {
                                  // 2500 bytes exceed two full payloads (2 × 1019 = 2038), so the
                                  // transmit spans several frames. Joining the host's payloads
                                  // must rebuild the data in order.
                                  static uint8_t data[2500];
                                  fill_pattern(data, sizeof data, 4);
                                  // Waits until tick 500, after the host's three frames went out
                                  // at 300 ms.
                                  kiro_delay_ms(500 - kiro_get_tick());
                                  intercom_tx(intercom, kTestChannel, data, sizeof data,
                                              KiroWaitForever);
                              }}),
              SimRunResult::Stopped);

    ASSERT_EQ(System::firmware_frames().size(), 3u);
    for (uint8_t seed = 1; seed <= 3; ++seed) {
        EXPECT_EQ(System::firmware_frames()[seed - 1].payload, pattern(1019, seed));
    }
    std::vector<uint8_t> joined;
    for (const HostFrame& frame : system.host_frames()) {
        joined.insert(joined.end(), frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(joined, pattern(2500, 4));
}

}  // namespace
}  // namespace intercom_test
