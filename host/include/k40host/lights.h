#pragma once
// The status-lights channel (3) from the host's side: 12-byte commands, nothing comes back.
//
//   link.send(kLightsChannel, lights::run_preset(lights::Preset::Blink, {.r = 255}));
//   link.send(kLightsChannel, lights::set_brightness(0.5f));
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace k40host::lights {

constexpr uint8_t kLightsChannel = 3;
constexpr size_t kCommandSize = 12;

enum class Preset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3, Blink = 4 };

// The light's byte order: blue, green, red, then an alpha byte the light ignores.
struct Colour {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    uint8_t a = 255;
};

using Command = std::array<uint8_t, kCommandSize>;

Command run_preset(Preset preset, Colour colour);
// The device ignores a brightness outside 0.0 to 1.0 (NaN included).
Command set_brightness(float brightness);

// "off", "static", "fade", "rainbow", "blink".
std::optional<Preset> parse_preset(const std::string& name);
// A name ("red", "green", "blue", "white", "black", "orange", "yellow", "cyan", "magenta",
// "purple") or RRGGBB in hexadecimal, with or without a leading '#'.
std::optional<Colour> parse_colour(const std::string& text);
// A decimal number from 0 to 1, the whole text.
std::optional<float> parse_brightness(const std::string& text);

}  // namespace k40host::lights
