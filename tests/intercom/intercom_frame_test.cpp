// The frame check and validity on their own, against the host's independent implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crash_expectation.h"
#include "intercom/intercom.h"
#include "k40host/frame.h"

namespace {

// Copies the host-built bytes straight into the firmware struct. The tests therefore rely on the
// struct matching the wire layout: channel at byte 0, size at bytes 1 and 2, data from byte 3,
// check at bytes 1022 and 1023.
IntercomFrame frame_from(const k40host::FrameBytes& bytes) {
    IntercomFrame frame;
    std::memcpy(&frame, bytes.data(), sizeof frame);
    return frame;
}

// The check covers only the channel, the two size bytes and the payload. For a 3-byte payload that
// is six bytes, and both implementations must give 0x9566 over them.
TEST(IntercomFrame, WorkedExampleChecksTo9566) {
    const uint8_t payload[] = {'a', 'b', 'c'};
    const IntercomFrame frame = frame_from(k40host::frame_build(3, payload));
    EXPECT_EQ(intercom_frame_get_checksum(&frame), 0x9566);
    EXPECT_EQ(k40host::frame_crc16(std::span<const uint8_t>({3, 3, 0, 'a', 'b', 'c'})), 0x9566);
}

TEST(IntercomFrame, ChecksumAgreesWithTheHostOnRandomFrames) {
    // A fixed seed makes all 200 rounds repeatable. Payload sizes run from 0 to 1019 inclusive and
    // channels from 0 to 15.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> payload(random() % (IntercomFrameDataSize + 1));
        for (uint8_t& byte : payload) {
            byte = static_cast<uint8_t>(random());
        }
        const auto bytes = k40host::frame_build(static_cast<uint8_t>(random() % 16), payload);
        const IntercomFrame frame = frame_from(bytes);
        ASSERT_TRUE(intercom_frame_is_valid(&frame)) << payload.size();
        ASSERT_EQ(intercom_frame_get_checksum(&frame), bytes[1022] | bytes[1023] << 8);
    }
}

TEST(IntercomFrame, Validity) {
    const auto payload = std::vector<uint8_t>(IntercomFrameDataSize, 0x5A);
    const struct {
        const char* name;
        size_t size;
        void (*change)(IntercomFrame&);
        bool valid;
    } cases[] = {
        {"full payload", 1019, [](IntercomFrame&) {}, true},
        {"empty payload", 0, [](IntercomFrame&) {}, true},
        {"filler changed", 10, [](IntercomFrame& f) { f.data[10] ^= 0xFF; }, true},
        {"payload byte flipped", 10, [](IntercomFrame& f) { f.data[9] ^= 0x01; }, false},
        {"channel changed", 10, [](IntercomFrame& f) { f.channel ^= 0x01; }, false},
        {"check changed", 10, [](IntercomFrame& f) { f.check ^= 0x8000; }, false},
        // A size past the payload area is refused before any check is computed.
        {"size 1020", 1019, [](IntercomFrame& f) { f.data_size = 1020; }, false},
        {"size 65535", 1019, [](IntercomFrame& f) { f.data_size = 0xFFFF; }, false},
    };
    for (const auto& c : cases) {
        IntercomFrame frame =
            frame_from(k40host::frame_build(IntercomChannelCli, std::span(payload).first(c.size)));
        // The change is applied after building, so the check is not recomputed and still matches
        // the unchanged frame.
        c.change(frame);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }
}

TEST(IntercomFrame, ChecksumOfAnOversizedFrameIsAFatalCheck) {
    // Asking for the checksum directly with data_size 1020 must end in a fatal check rather than a
    // read past the data area.
    EXPECT_KIRO_CRASH(
        {
            IntercomFrame frame = {};
            frame.data_size = 1020;
            intercom_frame_get_checksum(&frame);
        },
        "");
}

}  // namespace
