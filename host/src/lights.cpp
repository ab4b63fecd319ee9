/*
 * Turns light commands and their text forms into the fixed command arrays sent to the lights:
 * either a preset with a colour or a brightness, each marked by an id byte at offset 8. The parse
 * functions accept names from small tables or numeric text and refuse anything else.
 */
#include "k40host/lights.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace k40host::lights {
namespace {

constexpr size_t kIdOffset = 8;
constexpr uint8_t kIdRunPreset = 0;
constexpr uint8_t kIdSetBrightness = 1;

struct NamedPreset {
    const char* name;
    Preset preset;
};

constexpr NamedPreset kPresets[] = {
    {"off", Preset::Off},     {"static", Preset::StaticColor},
    {"fade", Preset::Fade},   {"rainbow", Preset::RainbowGradient},
    {"blink", Preset::Blink},
};

struct NamedColour {
    const char* name;
    uint8_t r, g, b;
};

constexpr NamedColour kColours[] = {
    {"red", 255, 0, 0},       {"green", 0, 255, 0},  {"blue", 0, 0, 255},
    {"white", 255, 255, 255}, {"black", 0, 0, 0},    {"orange", 255, 165, 0},
    {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255}, {"magenta", 255, 0, 255},
    {"purple", 128, 0, 128},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Colour bytes go in blue, green, red, alpha order at bytes 1 to 4.
Command run_preset(Preset preset, Colour colour) {
    Command command{};
    command[0] = static_cast<uint8_t>(preset);
    command[1] = colour.b;
    command[2] = colour.g;
    command[3] = colour.r;
    command[4] = colour.a;
    command[kIdOffset] = kIdRunPreset;
    return command;
}

Command set_brightness(float brightness) {
    Command command{};
    std::memcpy(command.data(), &brightness, sizeof brightness);  // little-endian IEEE-754
    command[kIdOffset] = kIdSetBrightness;
    return command;
}

std::optional<Preset> parse_preset(const std::string& name) {
    for (const NamedPreset& entry : kPresets) {
        if (name == entry.name)
            return entry.preset;
    }
    return std::nullopt;
}

std::optional<Colour> parse_colour(const std::string& text) {
    for (const NamedColour& entry : kColours) {
        if (text == entry.name)
            return Colour{.b = entry.b, .g = entry.g, .r = entry.r};
    }
    // Names are tried first; otherwise the text needs an optional '#' and exactly six hex digits
    // in red, green, blue order, so "#ff8000" gives r 255, g 128, b 0.
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6) {
        return std::nullopt;
    }
    uint8_t bytes[3];
    for (size_t i = 0; i < 3; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return Colour{.b = bytes[2], .g = bytes[1], .r = bytes[0]};
}

std::optional<float> parse_brightness(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // errno is cleared first so that only a range error from this call refuses the text.
    errno = 0;
    // The whole text must be a number: strtof skips leading spaces, so " 0.5" is taken, while "0.5
    // ", "0.5x" and "1.5" are refused.
    const float value = std::strtof(text.c_str(), &end);
    // Written so that NaN is refused as well.
    if (errno != 0 || *end != '\0' || !(value >= 0.0f && value <= 1.0f)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace k40host::lights
