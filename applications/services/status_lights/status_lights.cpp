/*
 * Runs the status-light service on its own event loop. Host commands arriving on the intercom
 * channel and commands from status_lights_run_preset land in one queue, and only the loop's thread
 * executes them, so the preset state, colour and brightness are touched from that thread alone. A
 * run-preset command frees the running preset, allocates the new one and starts a periodic timer
 * at its period. Each tick asks the preset for a colour, scales it by the brightness and writes it
 * to the PWM. A brightness command stores the new value and rewrites the last colour.
 */
#include "status_lights/status_lights.h"

#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/event_loop.h"
#include "intercom/intercom.h"
#include "kiro_hal/kiro_hal_pwm.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "status_lights/presets/status_lights_preset.h"
#include "kiro/core/record.h"
#include "status_lights/status_lights_brightness.h"
#include "status_lights/status_lights_command.h"

namespace {

constexpr const char* kTag = "StatusLights";
constexpr const char* kRecordName = "status_lights";
// At most eight commands wait. A further put blocks its sender; for host commands, that sender is
// the intercom receive thread.
constexpr uint32_t kCommandQueueDepth = 8;

}  // namespace

struct StatusLights {
    KiroEventLoop* event_loop;
    KiroMessageQueue* command_queue;
    KiroEventLoopTimer* timer;
    Intercom* intercom;
    void* preset_instance;                     // the running preset's state, or null
    const StatusLightsPresetBase* preset_api;  // the running preset, or null
    Color active_color;                        // of the last tick, before brightness
    // 0.0..1.0, set to 1.0 at start, so colours are shown as the preset gives them until the host
    // changes it. The value survives preset changes.
    float brightness;
};

namespace {

// Called after every tick and after a brightness change, so either change shows at once instead of
// at the next tick.
void status_lights_show(StatusLights* instance) {
    const Color shown =
        status_lights_apply_brightness(instance->active_color, instance->brightness);
    kiro_hal_pwm_set_rgb(shown.r, shown.g, shown.b);
}

// Timer callback, and also the first tick of a new preset. It relies on preset_api and
// preset_instance being set. That holds while the timer runs, because the timer is started only
// after alloc and stopped together with free.
void status_lights_run_pattern(void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    instance->preset_api->run(instance->preset_instance, &instance->active_color);
    status_lights_show(instance);
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand& command) {
    // The old state is freed and its timer stopped before the next preset is chosen, so no tick
    // reaches a freed instance. Running the same preset again takes this path and restarts it from
    // a fresh state.
    if (instance->preset_instance != nullptr) {
        instance->preset_api->free(instance->preset_instance);
        instance->preset_instance = nullptr;
        kiro_event_loop_timer_stop(instance->timer);
    }
    // Off has a null entry, so preset 0 stops the PWM and leaves no instance or timer running. The
    // preset value was range-checked before the command was queued.
    instance->preset_api = status_lights_preset_list[command.as_run_preset.preset];
    if (instance->preset_api == nullptr) {
        kiro_hal_pwm_stop();
        return;
    }
    kiro_hal_pwm_start();
    instance->preset_instance = instance->preset_api->alloc(command.as_run_preset.color);
    kiro_event_loop_timer_start(instance->timer,
                                static_cast<uint32_t>(instance->preset_api->period_ms));
    // Shows the first colour immediately instead of after one period, which is 1000 ms for the
    // static colour.
    status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand& command) {
    const float brightness = command.as_set_brightness.brightness;
    // A value outside 0.0..1.0 stops the service here instead of reaching the scaling.
    kiro_check(brightness >= 0.0f && brightness <= 1.0f);
    instance->brightness = brightness;
    // With no preset running, the PWM is stopped, so the value is only stored and applies from the
    // next preset's first tick.
    if (instance->preset_instance != nullptr) {
        status_lights_show(instance);
    }
}

typedef void (*StatusLightsCommandHandler)(StatusLights* instance,
                                           const StatusLightsCommand& command);

// Indexed by command id, in the order of StatusLightsCommandId. A new id needs its handler at the
// matching position.
constexpr StatusLightsCommandHandler command_handlers[StatusLightsCommandIdCount] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

void status_lights_message_queue_callback(KiroEventLoopObject* object, void* context) {
    (void)object;
    StatusLights* instance = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // Runs once per signalled command, so a get with no wait is expected to find one.
    kiro_check(kiro_message_queue_get(instance->command_queue, &command, 0) == KiroStatusOk);
    kiro_check(command.id < StatusLightsCommandIdCount);
    command_handlers[command.id](instance, command);
}

// Runs on the intercom's receive thread: only commands within the limits reach the queue. A full
// queue holds the link's reception until the service has caught up.
void status_lights_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    StatusLights* instance = static_cast<StatusLights*>(context);
    if (const char* rejection = status_lights_command_rejection(data, size)) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Dropped host command (%u bytes): %s",
                              static_cast<unsigned>(size), rejection);
        return;
    }
    StatusLightsCommand command;
    // The payload has passed the checks, so it is exactly the 12 bytes of a command.
    std::memcpy(&command, data, sizeof command);
    kiro_check(kiro_message_queue_put(instance->command_queue, &command, KiroWaitForever) ==
               KiroStatusOk);
}

}  // namespace

// The record is published last, so users of status_lights_run_preset only find a fully built
// service.
StatusLights* status_lights_alloc() {
    StatusLights* instance = new StatusLights();
    instance->brightness = 1.0f;
    instance->event_loop = kiro_event_loop_alloc();
    instance->command_queue =
        kiro_message_queue_alloc(kCommandQueueDepth, sizeof(StatusLightsCommand));
    kiro_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue,
                                            KiroEventLoopEventIn,
                                            status_lights_message_queue_callback, instance);
    instance->timer = kiro_event_loop_timer_alloc(instance->event_loop, status_lights_run_pattern,
                                                  KiroEventLoopTimerTypePeriodic, instance);
    instance->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    intercom_set_rx_callback(instance->intercom, IntercomChannelStatusLights,
                             status_lights_intercom_rx_callback, instance);
    kiro_record_create(kRecordName, instance);
    return instance;
}

// The event loop is not expected to return. If it does, the device crashes instead of leaving the
// light without an owner.
int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* instance = status_lights_alloc();
    kiro_event_loop_run(instance->event_loop);
    kiro_crash("StatusLights event loop returned");
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    kiro_check(instance != nullptr);
    kiro_check(preset < StatusLightsPresetsCount);
    // Zeroed so that the unused and padding bytes of the 12-byte command have defined values.
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = preset;
    command.as_run_preset.color = color;
    kiro_check(kiro_message_queue_put(instance->command_queue, &command, KiroWaitForever) ==
               KiroStatusOk);
}
