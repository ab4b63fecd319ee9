#pragma once
// One status-lights command: the in-memory record and the channel payload are the same 12
// little-endian bytes.
#include <cstddef>
#include <cstdint>

#include "status_lights/status_lights.h"

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdCount = 2,
} StatusLightsCommandId;

typedef struct {
    StatusLightsPreset preset;
    Color color;
    uint8_t unused[3];
} StatusLightsCommandRunPreset;

typedef struct {
    float brightness;  // 0.0 to 1.0
    uint8_t unused[4];
} StatusLightsCommandSetBrightness;

typedef struct {
    union {
        StatusLightsCommandRunPreset as_run_preset;
        StatusLightsCommandSetBrightness as_set_brightness;
    };
    StatusLightsCommandId id;
    uint8_t padding[3];
} StatusLightsCommand;

static_assert(sizeof(StatusLightsCommand) == 12);
static_assert(offsetof(StatusLightsCommand, as_run_preset.color) == 1);
static_assert(offsetof(StatusLightsCommand, id) == 8);

// Why a payload from the host is not executed, or nullptr when it is a valid command: another
// length than 12, an unknown id, a preset above 4, a brightness outside 0.0..1.0 (NaN included).
const char* status_lights_command_rejection(const uint8_t* data, size_t size);
