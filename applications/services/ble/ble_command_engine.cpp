/*
 * Dispatches a frame to the handler that its command code selects in a table. An optional pre hook
 * runs before the handler and an optional post hook after it, and the handler's result is
 * returned.
 */
#include "ble/ble_command_engine.h"

#include <cstdlib>

#include "kiro/core/check.h"

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process) {
    kiro_check(commands != nullptr && commands_count != 0);
    auto* engine = static_cast<BleCommandEngine*>(calloc(1, sizeof(BleCommandEngine)));
    engine->commands = commands;
    engine->commands_count = commands_count;
    engine->pre_process = pre_process;
    engine->post_process = post_process;
    return engine;
}

bool ble_command_engine_can_run(const BleCommandEngine* engine,
                                const BleIntercomFrameGeneric* frame) {
    const uint8_t command = frame->header.command;
    // Code 0 and any code at or past the table's length have no entry; with 8 entries, only codes
    // 1 to 7 pass.
    if (command < 1 || command >= engine->commands_count)
        return false;
    const BleCommandItem& item = engine->commands[command];
    // A request frame needs a request handler and a response frame needs a response handler; any
    // other type is refused.
    switch (frame->header.frame_type) {
        case BleIntercomFrameTypeRequest:
            return item.request != nullptr;
        case BleIntercomFrameTypeResponse:
            return item.response != nullptr;
        default:
            return false;
    }
}

bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame,
                            void* context) {
    // Callers must pass only frames that can_run accepts; the check enforces this before the table
    // is indexed.
    kiro_check(ble_command_engine_can_run(engine, frame));
    if (engine->pre_process != nullptr)
        engine->pre_process(frame, context);
    const BleCommandItem& item = engine->commands[frame->header.command];
    const bool result = frame->header.frame_type == BleIntercomFrameTypeRequest
                            ? item.request(frame, context)
                            : item.response(frame, context);
    if (engine->post_process != nullptr)
        engine->post_process(frame, context);
    return result;
}
