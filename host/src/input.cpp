/*
 * Decodes fixed-size input events from buttons, a switch and an encoder, and describes them as
 * text. describe indexes its name tables by the enum values, so it relies on decode's range checks
 * and on the tables following the enum order.
 */
#include "k40host/input.h"

namespace k40host::input {
namespace {

constexpr const char* kButtonNames[] = {"ok", "back", "start"};
constexpr const char* kPositionNames[] = {"busy", "status", "off", "apps", "settings"};

}  // namespace

std::optional<Event> decode(std::span<const uint8_t> payload) {
    if (payload.size() != kEventSize) {
        return std::nullopt;
    }
    Event event{};
    // Byte 0 picks the device; byte 1 is not read, and bytes 2 and 3 carry the device's values.
    switch (payload[0]) {
        case static_cast<uint8_t>(Device::Button):
            if (payload[2] > static_cast<uint8_t>(Button::Start) ||
                payload[3] > static_cast<uint8_t>(Action::Release)) {
                return std::nullopt;
            }
            event.device = Device::Button;
            event.button = static_cast<Button>(payload[2]);
            event.action = static_cast<Action>(payload[3]);
            return event;
        case static_cast<uint8_t>(Device::Switch):
            if (payload[2] > static_cast<uint8_t>(SwitchPosition::Settings)) {
                return std::nullopt;
            }
            event.device = Device::Switch;
            event.position = static_cast<SwitchPosition>(payload[2]);
            return event;
        case static_cast<uint8_t>(Device::Encoder):
            event.device = Device::Encoder;
            // Signed little-endian: the bytes FF FF give -1, and 03 00 give +3.
            event.encoder_delta = static_cast<int16_t>(payload[2] | payload[3] << 8);
            return event;
        default:
            return std::nullopt;
    }
}

std::string describe(const Event& event) {
    switch (event.device) {
        case Device::Button:
            return std::string("button ") + kButtonNames[static_cast<uint8_t>(event.button)] +
                   (event.action == Action::Press ? " press" : " release");
        case Device::Switch:
            return std::string("switch ") + kPositionNames[static_cast<uint8_t>(event.position)];
        // Positive deltas get a plus sign, giving "encoder +3", "encoder -2" and "encoder 0".
        case Device::Encoder:
            return std::string("encoder ") + (event.encoder_delta > 0 ? "+" : "") +
                   std::to_string(event.encoder_delta);
    }
    return "unknown";
}

}  // namespace k40host::input
