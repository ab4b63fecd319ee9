// The Matter channel's frames as the host builds and reads them: requests are 284 bytes with
// only their own bytes set; reports of any other size, of a type the device does not send, or
// with pairing codes that are not terminated text of their kind are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "k40host/matter.h"

namespace {

namespace matter = k40host::matter;

// Returns a frame of kFrameSize zero bytes with the type in byte 0 and one body byte in byte 1.
// Every other byte stays zero, so a test that sets only these two fields sees nothing else change.
std::vector<uint8_t> report_frame(uint8_t type, uint8_t body = 0) {
    std::vector<uint8_t> frame(matter::kFrameSize, 0);
    frame[0] = type;
    frame[1] = body;
    return frame;
}

// Builds a type 4 frame with the QR text copied from byte 1 and the manual code from byte 257.
// Where a string is shorter than its field, the zero fill after it terminates it. The fields run
// from byte 1 to 256 and from 257 to 283, so the strings must fit in 256 and 27 bytes: 1 + 256 =
// 257 and 257 + 27 = 284.
std::vector<uint8_t> pairing_frame(const std::string& qr, const std::string& manual) {
    std::vector<uint8_t> frame = report_frame(4);
    std::memcpy(&frame[1], qr.data(), qr.size());
    std::memcpy(&frame[257], manual.data(), manual.size());
    return frame;
}

// Compares the whole frame against a value-initialized one with only the two bytes set, so any
// stray byte anywhere in a request fails the check.
bool only_set(const matter::Frame& frame, uint8_t type, uint8_t body) {
    matter::Frame expected{};
    expected[0] = type;
    expected[1] = body;
    return frame == expected;
}

// The request bodies: switch_state maps true to 1 and false to 0. The startup modes map Off, On,
// Toggle and None to 0, 1, 2 and 255. Reset (type 2) and commission (type 3) both carry a zero
// body.
TEST(MatterCodec, RequestsCarryTypeAndBodyOnly) {
    EXPECT_TRUE(only_set(matter::switch_state(true), 0, 1));
    EXPECT_TRUE(only_set(matter::switch_state(false), 0, 0));
    EXPECT_TRUE(only_set(matter::startup_mode(matter::StartupMode::Off), 1, 0));
    EXPECT_TRUE(only_set(matter::startup_mode(matter::StartupMode::On), 1, 1));
    EXPECT_TRUE(only_set(matter::startup_mode(matter::StartupMode::Toggle), 1, 2));
    EXPECT_TRUE(only_set(matter::startup_mode(matter::StartupMode::None), 1, 255));
    EXPECT_TRUE(only_set(matter::reset(), 2, 0));
    EXPECT_TRUE(only_set(matter::commission(), 3, 0));
}

TEST(MatterCodec, ReportsDecode) {
    struct Case {
        std::vector<uint8_t> frame;
        const char* described;
    };
    // Each frame is paired with the text describe must return for it. The type 0 cases show that
    // body 2 is also reported as on.
    const Case cases[] = {
        {report_frame(0, 0), "state: off"},
        {report_frame(0, 1), "state: on"},
        {report_frame(0, 2), "state: on"},  // any non-zero value is on
        {report_frame(5, 0), "commissioning: started"},
        {report_frame(5, 1), "commissioning: complete"},
        {report_frame(5, 2), "commissioning: failed"},
        {report_frame(6, 0), "fabrics: 0"},
        {report_frame(6, 5), "fabrics: 5"},
        {pairing_frame("MT:Y.K9042C00KA0648G00", "3497-011-2332"),
         "pairing codes: qr MT:Y.K9042C00KA0648G00 manual 3497-011-2332"},
    };
    for (const Case& c : cases) {
        const auto report = matter::decode(c.frame);
        // Stops at the first frame that does not decode, with the case's text as the message.
        ASSERT_TRUE(report) << c.described;
        EXPECT_EQ(matter::describe(*report), c.described);
    }
}

TEST(MatterCodec, PairingCodesFillTheirFields) {
    // "MT:" plus 252 characters is 255 characters, so with its NUL the QR field's 256 bytes are
    // exactly full.
    const std::string qr = "MT:" + std::string(252, 'A');     // 255 characters and the NUL
    const std::string manual = "3497-011-2332-011-2332-111";  // 21 digits, 26 characters
    // The manual code's 26 characters plus the NUL fill its 27-byte field to the last byte of the
    // frame.
    const auto report = matter::decode(pairing_frame(qr, manual));
    ASSERT_TRUE(report);
    const auto& codes = std::get<matter::PairingCodes>(*report);
    EXPECT_EQ(codes.qr_code, qr);
    EXPECT_EQ(codes.manual_code, manual);
    // Empty fields are what a device without setup data may send.
    const auto empty = matter::decode(pairing_frame("", ""));
    ASSERT_TRUE(empty);
    // A zero first byte in each field gives empty strings rather than a refusal.
    EXPECT_EQ(std::get<matter::PairingCodes>(*empty).manual_code, "");
}

TEST(MatterCodec, RefusesMalformedPairingCodes) {
    // 256 characters leave no NUL in the QR field before byte 257, where the manual code starts.
    // 27 characters run the manual field up to byte 283, the frame's end, with no terminator.
    std::vector<uint8_t> unterminated_qr = pairing_frame(std::string(256, 'A'), "3497-011-2332");
    std::vector<uint8_t> unterminated_manual = pairing_frame("MT:X", std::string(27, '1'));
    // The first two frames fail on termination. The other three are terminated but fail on
    // content: an escape byte in the QR text, spaces instead of dashes, and a DEL byte in the
    // manual code.
    const std::vector<uint8_t> frames[] = {
        unterminated_qr,
        unterminated_manual,
        pairing_frame("MT:\x1b[2J", "3497-011-2332"),  // a terminal escape in the payload
        pairing_frame("MT:X", "3497 011 2332"),
        pairing_frame("MT:X", "3497-011-233\x7f"),
    };
    for (const auto& frame : frames)
        EXPECT_FALSE(matter::decode(frame));
}

TEST(MatterCodec, IgnoresOtherSizesAndTypes) {
    // Only 284-byte frames of the types the device sends are reports.
    for (size_t size : {0, 1, 283, 285, 1019}) {
        // Sizes on both sides of 284 are tried with each type that is valid at the right size. A
        // zero-length frame has no byte to hold the type, hence the size check below.
        for (uint8_t type : {0, 4, 5, 6}) {
            std::vector<uint8_t> frame(size, 0);
            if (size > 0)
                frame[0] = type;
            EXPECT_FALSE(matter::decode(frame)) << "size " << size << " type " << int(type);
        }
    }
    // Types 1 to 3 are requests the host sends, and 7, 128 and 255 are unknown, so a correctly
    // sized frame of any of them is still refused.
    for (int type : {1, 2, 3, 7, 128, 255})
        EXPECT_FALSE(matter::decode(report_frame(static_cast<uint8_t>(type)))) << type;
    // Commissioning status runs only from 0 to 2, so 3 and 255 are refused.
    for (int status : {3, 255})
        EXPECT_FALSE(matter::decode(report_frame(5, static_cast<uint8_t>(status)))) << status;
}

TEST(MatterCodec, StartupModeNames) {
    EXPECT_EQ(matter::parse_startup_mode("off"), matter::StartupMode::Off);
    EXPECT_EQ(matter::parse_startup_mode("on"), matter::StartupMode::On);
    EXPECT_EQ(matter::parse_startup_mode("toggle"), matter::StartupMode::Toggle);
    EXPECT_EQ(matter::parse_startup_mode("none"), matter::StartupMode::None);
    // Parsing takes only the exact lowercase names: a number or "ON" gives no value.
    EXPECT_FALSE(matter::parse_startup_mode("3"));
    EXPECT_FALSE(matter::parse_startup_mode("ON"));
}

}  // namespace
