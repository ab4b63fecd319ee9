/*
 * Builds the fixed-size command frames sent to a Matter plug and decodes the frames it reports
 * back. Every outgoing frame is zero-filled, with the frame type in byte 0 and one body byte in
 * byte 1. decode first checks for the exact frame size, then dispatches on byte 0 and yields one
 * alternative of the Report variant, or nullopt for unknown types and out-of-range values.
 * Pairing-code frames carry no body byte; instead they hold two NUL-terminated text fields back to
 * back after the type byte. describe renders any Report as one line, and parse_startup_mode maps
 * command-line words to StartupMode.
 */
#include "k40host/matter.h"

#include <algorithm>

namespace k40host::matter {
namespace {

constexpr size_t kBodyOffset = 1;
// The QR field starts at the same offset as the body byte, because a pairing-code frame has no
// body and its text begins right after the type byte.
constexpr size_t kQrCodeOffset = 1;
constexpr size_t kManualCodeOffset = kQrCodeOffset + kQrCodeSize;

// The two text fields run exactly to the end of the frame, so decode's size check keeps both
// subspans in decode_pairing_codes within bounds.
static_assert(kManualCodeOffset + kManualCodeSize == kFrameSize);

Frame frame_of(FrameType type, uint8_t body = 0) {
    // Value-initialised, so every byte after the body is zero, and Reset and Commission also get a
    // zero body.
    Frame frame{};
    frame[0] = static_cast<uint8_t>(type);
    frame[kBodyOffset] = body;
    return frame;
}

// The text up to the field's first NUL; nullopt when the field has none or a character fails.
template <typename Accept>
std::optional<std::string> field_text(std::span<const uint8_t> field, Accept accept) {
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    if (end == field.end())
        return std::nullopt;
    // Bytes after the first NUL are ignored. A NUL in the field's first byte gives an empty
    // string, which all_of accepts.
    std::string text(field.begin(), end);
    if (!std::all_of(text.begin(), text.end(), accept))
        return std::nullopt;
    return text;
}

bool printable(char c) {
    // Only space through tilde pass; DEL and bytes with the high bit set fail.
    return c >= 0x20 && c < 0x7F;
}
bool code_character(char c) {
    return (c >= '0' && c <= '9') || c == '-';
}

std::optional<Report> decode_pairing_codes(std::span<const uint8_t> payload) {
    auto qr = field_text(payload.subspan(kQrCodeOffset, kQrCodeSize), printable);
    auto manual = field_text(payload.subspan(kManualCodeOffset, kManualCodeSize), code_character);
    // One bad field discards the whole frame, even if the other field decoded.
    if (!qr || !manual)
        return std::nullopt;
    return PairingCodes{std::move(*qr), std::move(*manual)};
}

const char* status_name(CommissioningStatus status) {
    switch (status) {
        case CommissioningStatus::Started:
            return "started";
        case CommissioningStatus::Complete:
            return "complete";
        case CommissioningStatus::Failed:
            return "failed";
    }
    // Reached only when status holds a value other than the three named ones.
    return "unknown";
}

}  // namespace

Frame switch_state(bool on) {
    return frame_of(FrameType::SwitchState, on ? 1 : 0);
}

Frame startup_mode(StartupMode mode) {
    return frame_of(FrameType::SwitchStartupMode, static_cast<uint8_t>(mode));
}

Frame reset() {
    return frame_of(FrameType::Reset);
}

Frame commission() {
    return frame_of(FrameType::Commission);
}

std::optional<Report> decode(std::span<const uint8_t> payload) {
    // Every type, including pairing codes, must arrive as exactly kFrameSize bytes; this also
    // makes reading byte 1 below in range.
    if (payload.size() != kFrameSize)
        return std::nullopt;
    const uint8_t body = payload[kBodyOffset];
    switch (static_cast<FrameType>(payload[0])) {
        case FrameType::SwitchState:
            // Any nonzero body byte means on.
            return SwitchState{body != 0};
        case FrameType::PairingCodes:
            return decode_pairing_codes(payload);
        case FrameType::CommissionStatus:
            // Values from 0 up to Failed's are cast through unchanged; anything higher rejects the
            // frame.
            if (body > static_cast<uint8_t>(CommissioningStatus::Failed))
                return std::nullopt;
            return CommissionStatus{static_cast<CommissioningStatus>(body)};
        case FrameType::FabricCountUpdate:
            return FabricCount{body};
        default:
            return std::nullopt;
    }
}

std::string describe(const Report& report) {
    if (const auto* state = std::get_if<SwitchState>(&report))
        return state->on ? "state: on" : "state: off";
    if (const auto* codes = std::get_if<PairingCodes>(&report))
        return "pairing codes: qr " + codes->qr_code + " manual " + codes->manual_code;
    if (const auto* status = std::get_if<CommissionStatus>(&report))
        return std::string("commissioning: ") + status_name(status->status);
    // Any Report that is none of the three above is read as FabricCount; std::get throws
    // std::bad_variant_access if it holds something else.
    return "fabrics: " + std::to_string(std::get<FabricCount>(report).count);
}

// Matching is exact and case-sensitive; any other word, including an empty one, gives nullopt.
std::optional<StartupMode> parse_startup_mode(const std::string& name) {
    if (name == "off")
        return StartupMode::Off;
    if (name == "on")
        return StartupMode::On;
    if (name == "toggle")
        return StartupMode::Toggle;
    if (name == "none")
        return StartupMode::None;
    return std::nullopt;
}

}  // namespace k40host::matter
