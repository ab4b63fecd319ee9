/*
 * Checks a host payload before it is copied and queued. The length must match a command exactly;
 * then the fields of the union member chosen by id are checked. The first failure is returned as
 * short text for the log.
 */
#include "status_lights/status_lights_command.h"

#include <cstring>

const char* status_lights_command_rejection(const uint8_t* data, size_t size) {
    if (size != sizeof(StatusLightsCommand)) {
        return "wrong length";
    }
    StatusLightsCommand command;
    // Copied into a local, so the float is read without relying on the alignment of the payload.
    std::memcpy(&command, data, sizeof command);
    switch (command.id) {
        case StatusLightsCommandIdRunPreset:
            return command.as_run_preset.preset < StatusLightsPresetsCount ? nullptr
                                                                           : "unknown preset";
        case StatusLightsCommandIdSetBrightness: {
            const float brightness = command.as_set_brightness.brightness;
            // Written so that NaN fails the test as well.
            return brightness >= 0.0f && brightness <= 1.0f ? nullptr : "brightness out of range";
        }
        default:
            return "unknown command id";
    }
}
