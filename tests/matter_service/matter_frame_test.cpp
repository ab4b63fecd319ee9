/*
 * Checks the frame helpers between the host and the Matter service. matter_frame_from_host must
 * accept only frames of exactly MATTER_INTERCOM_FRAME_SIZE with a type of 0 to 3, pass the type
 * and first body byte through unchanged, and log what it drops. matter_hyphenate_manual_code must
 * group bare 11- or 21-digit codes and clear anything else, and a buffer below the field size must
 * fail a kiro_check. matter_event_reaction must map device-layer events to the host's
 * commissioning reactions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_run.h"
#include "matter/matter_frame.h"

namespace {

using chip::DeviceLayer::ChipDeviceEvent;
namespace EventType = chip::DeviceLayer::DeviceEventType;

constexpr size_t kMaxPayload = 1019;  // the link's largest frame payload

struct Decoded {
    bool acts;
    MatterIntercomFrameType type;
    uint8_t argument;
};

// The link hands over a pointer into its frame buffer, never null, whatever the payload size.
struct Payload {
    // Filled with 0xA5 so the bytes beyond the payload are non-zero and the whole buffer is always
    // readable. Only size says how much of it is payload.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxPayload, 0xA5);
    size_t size;
};

Decoded decode(const Payload& payload) {
    Decoded decoded{};
    decoded.acts = matter_frame_from_host(payload.buffer.data(), payload.size, &decoded.type,
                                          &decoded.argument);
    return decoded;
}

Payload frame_of(uint8_t type, uint8_t first_body_byte, size_t size) {
    // buffer[1] is written even when size is 0 or 1, just as the link buffer always has its full
    // length.
    Payload payload{.size = size};
    payload.buffer[0] = type;
    payload.buffer[1] = first_body_byte;
    return payload;
}

TEST(MatterFrame, OnlyWholeFramesOfTheHostsTypesAct) {
    size_t acting = 0;
    // Sweeps every payload size up to the link maximum against all 256 type bytes. Only one size
    // combined with types 0 to 3 should act, giving the four counted at the end.
    for (size_t size = 0; size <= kMaxPayload; ++size) {
        for (unsigned type = 0; type <= 0xFF; ++type) {
            const Decoded decoded = decode(frame_of(static_cast<uint8_t>(type), 7, size));
            const bool expected = size == MATTER_INTERCOM_FRAME_SIZE && type <= 3;
            ASSERT_EQ(decoded.acts, expected) << "size " << size << " type " << type;
            if (decoded.acts) {
                EXPECT_EQ(decoded.type, type);
                EXPECT_EQ(decoded.argument, 7);
                ++acting;
            }
        }
    }
    EXPECT_EQ(acting, 4u);
}

TEST(MatterFrame, IgnoredFramesLeaveALogLine) {
    k40test::run_thread_test([] {
        MatterIntercomFrameType type;
        uint8_t argument;
        // The first frame fails on its length and the second on its type, and each must leave its
        // own log line.
        const auto too_short = frame_of(MatterIntercomFrameTypeSwitchState, 1, 283);
        EXPECT_FALSE(
            matter_frame_from_host(too_short.buffer.data(), too_short.size, &type, &argument));
        const auto device_type = frame_of(MatterIntercomFrameTypePairingCodes, 0, 284);
        EXPECT_FALSE(
            matter_frame_from_host(device_type.buffer.data(), device_type.size, &type, &argument));
    });
    const std::string log = k40test::captured_log();
    EXPECT_NE(log.find("Ignored frame of 283 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("Ignored frame of type 4"), std::string::npos) << log;
}

TEST(MatterFrame, SwitchValueAndStartupModeArePassedAsSent) {
    // The byte itself reaches the work: 2 must switch on, 3 and 255 must mean "no setting".
    for (uint8_t value : {0, 1, 2, 3, 255}) {
        const Decoded decoded = decode(
            frame_of(MatterIntercomFrameTypeSwitchStartupMode, value, MATTER_INTERCOM_FRAME_SIZE));
        ASSERT_TRUE(decoded.acts);
        EXPECT_EQ(decoded.argument, value);
    }
}

// Copies at most MATTER_MANUAL_CODE_SIZE - 1 characters into a zeroed buffer, so the input is
// always terminated. It then reads back up to the first NUL.
std::string hyphenate(const std::string& code) {
    std::array<char, MATTER_MANUAL_CODE_SIZE> buffer{};
    std::memcpy(buffer.data(), code.c_str(), std::min(code.size(), buffer.size() - 1));
    matter_hyphenate_manual_code(buffer.data(), buffer.size());
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

TEST(MatterFrame, ManualCodeIsHyphenatedInGroupsOfFourAndThree) {
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"34970112332", "3497-011-2332"},
        {"749701123365521327687", "7497-011-2336-552-1327-687"},
        {"", ""},                        // no setup data: the field stays empty
        {"3497011233", ""},              // 10 digits
        {"349701123321", ""},            // 12 digits
        {"3497a112332", ""},             // not only digits
        {"3497-011-2332", ""},           // already hyphenated: not a bare code
        {"74970112336552132768", ""},    // 20 digits
        {"7497011233655213276870", ""},  // 22 digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(hyphenate(c.code), c.expected) << c.code;
    // 21 digits plus five hyphens make 26 characters, which fill the field and leave room only for
    // the terminator.
    EXPECT_EQ(hyphenate("749701123365521327687").size(), MATTER_MANUAL_CODE_SIZE - 1);
}

TEST(MatterFrame, UnterminatedManualCodeIsCleared) {
    std::array<char, MATTER_MANUAL_CODE_SIZE> buffer;
    // There is no NUL anywhere in the buffer. The function must not read past the buffer and must
    // empty the field instead.
    buffer.fill('1');
    matter_hyphenate_manual_code(buffer.data(), buffer.size());
    EXPECT_EQ(buffer[0], '\0');
}

TEST(MatterFrame, ManualCodeBufferBelowTheFieldSizeIsFatal) {
    EXPECT_KIRO_CRASH(k40test::run_thread_test([] {
                          // A buffer one byte below the field size must trip kiro_check, even
                          // though this 11-digit code would fit once hyphenated.
                          char buffer[MATTER_MANUAL_CODE_SIZE - 1] = "34970112332";
                          matter_hyphenate_manual_code(buffer, sizeof buffer);
                      }),
                      "kiro_check failed");
}

ChipDeviceEvent session_event(uint8_t session_type) {
    ChipDeviceEvent event;
    event.Type = EventType::kSecureSessionEstablished;
    event.SecureSessionEstablished.SecureSessionType = session_type;
    return event;
}

ChipDeviceEvent event_of(uint16_t type) {
    ChipDeviceEvent event;
    event.Type = type;
    return event;
}

TEST(MatterFrame, PlatformEventsAsTheHostSeesThem) {
    struct Case {
        ChipDeviceEvent event;
        MatterEventReaction reaction;
    };
    // Only a secure session of type 1 starts commissioning. Type 2, type 0, and the session-start,
    // fabric and Wi-Fi events must give no reaction.
    const Case cases[] = {
        {session_event(1), MatterEventReaction::CommissioningStarted},  // PASE
        {session_event(2), MatterEventReaction::None},                  // CASE
        {session_event(0), MatterEventReaction::None},
        {event_of(EventType::kFailSafeTimerExpired), MatterEventReaction::CommissioningFailed},
        {event_of(EventType::kCommissioningComplete), MatterEventReaction::CommissioningComplete},
        {event_of(EventType::kCommissioningSessionStarted), MatterEventReaction::None},
        {event_of(EventType::kFabricRemoved), MatterEventReaction::None},
        {event_of(EventType::kWiFiConnectivityChange), MatterEventReaction::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matter_event_reaction(c.event), c.reaction) << "event " << c.event.Type;
}

}  // namespace
