/*
 * Runs the DFU indication as a small state machine on its own thread. The start-up hook checks
 * Start once and starts the thread only if it is held, handing over the opened "input" record. The
 * thread subscribes to input and link events, whose callbacks raise thread flags, and then
 * re-reads both states. Only if Start is still held and the link is not in sync does it step from
 * Warn to Enter or Abort and then to Exit. Each step sets the light and waits on the flags. The
 * thread then unsubscribes, closes its records, and its state callback frees it once it stops.
 */
#include "startup_dfu_hook/startup_dfu_hook_k40.h"

#include "input/input.h"
#include "intercom/intercom.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"
#include "status_lights/status_lights.h"

namespace {

constexpr uint32_t kThreadStackSize = 1024;
constexpr uint32_t kWarningMs = 3000;

// The fields run blue, green, red, alpha, so this colour is red 0xFF, green 0xA5 and blue 0.
constexpr Color kWarningOrange = {0x00, 0xA5, 0xFF, 0xFF};
constexpr Color kDfuRed = {0x00, 0x00, 0xFF, 0xFF};
constexpr Color kOff = {0x00, 0x00, 0x00, 0xFF};

// Runs in the input service's thread.
void startup_dfu_hook_input_events_callback(const void* message, void* context) {
    const auto* event = static_cast<const InputCommonEvent*>(message);
    if (event->device == InputDeviceButton && event->button == InputButtonStart &&
        event->action == InputActionRelease) {
        // The subscription's context is the hook thread's id, so the flag wakes that thread.
        kiro_thread_flags_set(static_cast<KiroThreadId>(context), StartupDfuHookFlagStartRelease);
    }
}

// Runs in the thread that publishes the link's events.
void startup_dfu_hook_intercom_events_callback(const void* message, void* context) {
    const auto* event = static_cast<const IntercomEvent*>(message);
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync) {
        kiro_thread_flags_set(static_cast<KiroThreadId>(context), StartupDfuHookFlagIntercomSync);
    }
}

StartupDfuHookState startup_dfu_hook_warn(StatusLights* lights) {
    status_lights_run_preset(lights, StatusLightsPresetBlink, kWarningOrange);
    const uint32_t flags =
        kiro_thread_flags_wait(StartupDfuHookFlagAny, KiroFlagWaitAny, kWarningMs);
    // A timeout means Start stayed held and the link stayed down for the whole warning.
    if (flags == KiroFlagErrorTimeout) {
        return StartupDfuHookStateDfuEnter;
    }
    kiro_check((flags & KiroFlagError) == 0);
    // A release or a sync cancels the warning; Abort then switches the light off.
    return StartupDfuHookStateAbort;
}

StartupDfuHookState startup_dfu_hook_enter(StatusLights* lights) {
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, kDfuRed);
    const uint32_t flags =
        kiro_thread_flags_wait(StartupDfuHookFlagIntercomSync, KiroFlagWaitAny, KiroWaitForever);
    kiro_check((flags & KiroFlagError) == 0);
    return StartupDfuHookStateAbort;
}

StartupDfuHookState startup_dfu_hook_abort(StatusLights* lights) {
    status_lights_run_preset(lights, StatusLightsPresetOff, kOff);
    return StartupDfuHookStateExit;
}

void startup_dfu_hook_show_indication() {
    auto* lights = static_cast<StatusLights*>(kiro_record_open("status_lights"));
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    // Warn leads to Enter or Abort, Enter always leads to Abort, and Abort leads to Exit, so the
    // loop runs at most three steps.
    while (state != StartupDfuHookStateExit) {
        switch (state) {
            case StartupDfuHookStateDfuWarn:
                state = startup_dfu_hook_warn(lights);
                break;
            case StartupDfuHookStateDfuEnter:
                state = startup_dfu_hook_enter(lights);
                break;
            case StartupDfuHookStateAbort:
                state = startup_dfu_hook_abort(lights);
                break;
            case StartupDfuHookStateExit:
                break;
        }
    }
    kiro_record_close("status_lights");
}

// Subscribes before reading each state, so a release or a sync that comes in between is not lost.
int32_t startup_dfu_hook_thread(void* context) {
    Input* input = static_cast<Input*>(context);
    const KiroThreadId self = kiro_thread_get_current_id();

    auto* input_events = static_cast<KiroPubSub*>(kiro_record_open("input_events"));
    KiroPubSubSubscription* input_subscription =
        kiro_pubsub_subscribe(input_events, startup_dfu_hook_input_events_callback, self);
    const bool start_held = (input_get_absolute_state(input).buttons & InputButtonMaskStart) != 0;

    auto* intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    KiroPubSub* intercom_events = intercom_get_pubsub(intercom);
    KiroPubSubSubscription* intercom_subscription =
        kiro_pubsub_subscribe(intercom_events, startup_dfu_hook_intercom_events_callback, self);
    const bool in_sync = intercom_is_in_sync(intercom);

    // If Start was released, or the link synced, before the subscriptions began, no indication is
    // shown.
    if (start_held && !in_sync) {
        startup_dfu_hook_show_indication();
    }

    kiro_pubsub_unsubscribe(input_events, input_subscription);
    kiro_pubsub_unsubscribe(intercom_events, intercom_subscription);
    kiro_record_close("intercom");
    kiro_record_close("input_events");
    // Opened by the hook for this thread.
    kiro_record_close("input");
    return 0;
}

// The thread is started once per boot and nobody joins it: it frees itself once reaped.
void startup_dfu_hook_thread_state_callback(KiroThread* thread, KiroThreadState state,
                                            void* context) {
    (void)context;
    if (state == KiroThreadStateStopped) {
        kiro_thread_free(thread);
    }
}

}  // namespace

void startup_dfu_hook_on_system_start() {
    Input* input = static_cast<Input*>(kiro_record_open("input"));
    // When Start is not held at boot, no thread starts and the record is closed here; otherwise
    // the thread closes it.
    if ((input_get_absolute_state(input).buttons & InputButtonMaskStart) == 0) {
        kiro_record_close("input");
        return;
    }
    KiroThread* thread =
        kiro_thread_alloc_ex("StartupDfuHook", kThreadStackSize, startup_dfu_hook_thread, input);
    kiro_thread_set_state_callback(thread, startup_dfu_hook_thread_state_callback);
    kiro_thread_start(thread);
}
