#pragma once
// A table-driven dispatcher of system frames: one request and one response handler per command
// code, with optional hooks around them.
#include <cstdint>

#include "ble/ble_intercom.h"

typedef bool (*BleRequestCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef bool (*BleResponseCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPreProcess)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPostProcess)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
    BleRequestCommandHandler request;
    BleResponseCommandHandler response;
} BleCommandItem;

typedef struct {
    uint8_t commands_count;
    const BleCommandItem* commands;
    BleEngineCommandPreProcess pre_process;
    BleEngineCommandPostProcess post_process;
} BleCommandEngine;

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process);
// Whether the engine has a handler for the frame's command and type.
bool ble_command_engine_can_run(const BleCommandEngine* engine,
                                const BleIntercomFrameGeneric* frame);
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame,
                            void* context);
