#pragma once
// The input channel (0) from the host's side: the device sends one 4-byte event per frame for
// every button press and release, switch position reached and encoder movement; after each sync
// it re-sends a press for every button still down and the switch position.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace k40host::input {

constexpr uint8_t kInputChannel = 0;
constexpr size_t kEventSize = 4;

enum class Device : uint8_t { Button = 0, Switch = 1, Encoder = 2 };
enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
enum class Action : uint8_t { Press = 0, Release = 1 };
enum class SwitchPosition : uint8_t { Busy = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

struct Event {
    Device device;
    Button button;            // Button
    Action action;            // Button
    SwitchPosition position;  // Switch
    int16_t encoder_delta;    // Encoder
};

// Nothing for another size or a value out of its range.
std::optional<Event> decode(std::span<const uint8_t> payload);
// "button ok press", "switch apps", "encoder +3".
std::string describe(const Event& event);

}  // namespace k40host::input
