/*
 * Checks host frames on the Matter channel and maps platform events, without touching the Matter
 * stack, so it can run on the link's receive thread. matter_frame_from_host accepts a frame only
 * if it has exactly MATTER_INTERCOM_FRAME_SIZE bytes and a host-to-device type, and hands back the
 * type and the body's first byte. matter_hyphenate_manual_code formats a pairing code in place
 * before it goes into a PairingCodes frame. matter_event_reaction reduces a stack event to the one
 * commissioning status the host is told.
 */
#include "matter/matter_frame.h"

#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/log.h"

namespace {

constexpr const char* kTag = "MatterSrv";
constexpr uint8_t kSessionTypePase = 1;
// A manual code has exactly 11 or 21 digits; any other length is treated as malformed.
constexpr size_t kShortCodeDigits = 11;
constexpr size_t kLongCodeDigits = 21;
// Digit group sizes, used alternately: 4, 3, 4, 3, and so on.
constexpr size_t kGroupPattern[] = {4, 3};

bool is_manual_code(const char* buffer, size_t length) {
    if (length != kShortCodeDigits && length != kLongCodeDigits)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] < '0' || buffer[i] > '9')
            return false;
    }
    return true;
}

}  // namespace

bool matter_frame_from_host(const void* data, size_t data_size, MatterIntercomFrameType* type,
                            uint8_t* argument) {
    kiro_check(data != nullptr);
    // The size must match exactly. A shorter frame would leave bytes[1] unread, and the host
    // always sends full frames.
    if (data_size != MATTER_INTERCOM_FRAME_SIZE) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Ignored frame of %zu bytes", data_size);
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Types are numbered so that the host-to-device ones are 0 to 3. Any value above Commission,
    // including the device-to-host types, is rejected.
    if (bytes[0] > MatterIntercomFrameTypeCommission) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Ignored frame of type %u", bytes[0]);
        return false;
    }
    *type = static_cast<MatterIntercomFrameType>(bytes[0]);
    *argument = bytes[1];
    return true;
}

void matter_hyphenate_manual_code(char* buffer, size_t buf_size) {
    kiro_check(buf_size >= MATTER_MANUAL_CODE_SIZE);
    // strnlen stops at buf_size. A buffer with no NUL therefore gets a length of at least 27,
    // which fails is_manual_code and is cleared.
    size_t length = strnlen(buffer, buf_size);
    if (!is_manual_code(buffer, length)) {
        buffer[0] = '\0';
        return;
    }
    size_t group = 0;
    // Each hyphen is inserted at `at`, and the tail, including its NUL, moves right by one. The +1
    // steps over the new hyphen. For 11 digits the hyphens go at 4 and 8, and the next position,
    // 13, equals the new length, so the loop ends: DDDD-DDD-DDDD. For 21 digits five hyphens give
    // 26 characters plus the NUL, which is exactly 27 bytes.
    for (size_t at = kGroupPattern[0]; at < length; at += kGroupPattern[++group % 2] + 1) {
        std::memmove(buffer + at + 1, buffer + at, length - at + 1);
        buffer[at] = '-';
        ++length;
    }
}

MatterEventReaction matter_event_reaction(const chip::DeviceLayer::ChipDeviceEvent& event) {
    using namespace chip::DeviceLayer::DeviceEventType;
    switch (event.Type) {
        case kSecureSessionEstablished:
            // Session type 1 (PASE) is the one that begins commissioning. Any other session type
            // is not reported.
            return event.SecureSessionEstablished.SecureSessionType == kSessionTypePase
                       ? MatterEventReaction::CommissioningStarted
                       : MatterEventReaction::None;
        case kFailSafeTimerExpired:
            return MatterEventReaction::CommissioningFailed;
        case kCommissioningComplete:
            return MatterEventReaction::CommissioningComplete;
        default:
            return MatterEventReaction::None;
    }
}
