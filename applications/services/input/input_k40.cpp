/*
 * Runs the input service on one thread. Pin interrupts only wake the event loop, and a periodic
 * timer then debounces the keys until all of them settle. Settled changes and encoder deltas go
 * through one queue; the loop publishes each event locally and forwards it to the host. The
 * absolute state changes on that thread and is handed to other threads through a request queue,
 * each with its own event flag. When the link comes into sync, the held keys are sent again so the
 * host can rebuild its state.
 */
#include <atomic>

#include "kiro/core/check.h"
#include "kiro/core/event_flag.h"
#include "kiro/core/event_loop.h"
#include "input/input.h"
#include "input/input_debounce.h"
#include "input/input_pins.h"
#include "intercom/intercom.h"
#include "kiro_hal/kiro_hal_gpio.h"
#include "kiro_hal/kiro_hal_qei.h"
#include "kiro/core/log.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/pubsub.h"
#include "kiro/core/record.h"
#include "kiro/core/thread.h"

namespace {

constexpr const char* kTag = "Input";
constexpr uint32_t kInputQueueDepth = 32;
constexpr uint32_t kRequestQueueDepth = 4;
// With a counter range of 0 to 10, a key pressed from rest climbs for 10 passes and changes level
// on the 11th, about 22 ms after the timer starts.
constexpr uint32_t kDebouncePeriodMs = 2;
// Limit for one `intercom_tx` attempt; the queue callback keeps retrying while the link stays in
// sync.
constexpr uint32_t kSendTimeoutMs = 100;
constexpr uint32_t kRequestDone = 1;

typedef enum : uint32_t {
    InputEventFlagActivity = 1,      // a key interrupt fired
    InputEventFlagIntercomSync = 2,  // the link reported being in sync
} InputEventFlag;

typedef enum : uint8_t {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

// Passed by value through the request queue; `abs_state` points at the caller's stack, which stays
// valid because the caller blocks until `kRequestDone`.
typedef struct {
    InputRequestType type;
    KiroEventFlag* lock;  // the caller waits on it for kRequestDone
    union {
        InputAbsoluteState* abs_state;
    };
} InputRequest;

}  // namespace

struct Input {
    KiroPubSub* event_pubsub;
    KiroPubSub* intercom_pubsub;
    KiroEventLoop* event_loop;
    KiroMessageQueue* input_queue;
    KiroEventLoopTimer* debounce_timer;
    InputKeyState* key_states;
    Intercom* intercom;
    KiroMessageQueue* request_queue;
    InputAbsoluteState absolute_state;
    // The thread that ran `input_alloc`, which `input_srv` then uses to run the loop; requests
    // from it would never be served.
    KiroThreadId thread_id;
    // Events that found the input queue full (from the service thread or an interrupt); the
    // service thread logs them when it gets to the queue again.
    std::atomic<uint32_t> dropped_events;
};

namespace {

// A full queue drops the newest event: what was queued earlier stays in order, and the absolute
// state is already up to date, so a host that resyncs gets the held keys back.
void input_queue_event(Input* instance, const InputCommonEvent& event) {
    if (kiro_message_queue_put(instance->input_queue, &event, 0) != KiroStatusOk) {
        instance->dropped_events.fetch_add(1);
    }
}

void input_send(Input* instance, const InputPin* pin, InputAction action) {
    InputCommonEvent event = {};
    event.device = pin->device;
    // Releasing a switch contact sends nothing: the position comes from whichever contact becomes
    // active.
    if (pin->device == InputDeviceSwitch) {
        if (action == InputActionRelease) {
            return;
        }
        instance->absolute_state.switch_position = pin->pos;
        event.switch_position = pin->pos;
    } else {
        // For example, Back (1) gives mask 0b010.
        const uint8_t mask = static_cast<uint8_t>(1U << pin->button);
        if (action == InputActionPress) {
            instance->absolute_state.buttons |= mask;
        } else {
            instance->absolute_state.buttons &= static_cast<uint8_t>(~mask);
        }
        event.button = pin->button;
        event.action = action;
    }
    input_queue_event(instance, event);
}

void input_isr_key(void* context) {
    Input* instance = static_cast<Input*>(context);
    // The interrupt does no sampling: it only wakes the loop, which starts the debounce timer.
    kiro_event_loop_set_custom_event(instance->event_loop, InputEventFlagActivity);
}

void input_qei_callback(int16_t delta, void* context) {
    Input* instance = static_cast<Input*>(context);
    // Encoder deltas skip debouncing and the absolute state and are queued as they arrive.
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_event(instance, event);
}

bool input_key_is_active(const InputKeyState* key, void* context) {
    (void)context;
    // Active low: a pin reading 0 means the key is down.
    return !kiro_hal_gpio_read(key->pin->gpio);
}

void input_key_changed(InputKeyState* key, void* context) {
    input_send(static_cast<Input*>(context), key->pin,
               key->level ? InputActionPress : InputActionRelease);
}

void input_debounce_timer_callback(void* context) {
    Input* instance = static_cast<Input*>(context);
    const InputDebounceIo io = {input_key_is_active, input_key_changed, instance};
    // The periodic timer stops once no key is still counting; the next key interrupt starts it
    // again.
    if (!input_debounce_pass(instance->key_states, kInputPinCount, io)) {
        kiro_event_loop_timer_stop(instance->debounce_timer);
    }
}

// Re-sends what is held: every button down and the switch position.
void input_send_held_keys(Input* instance) {
    for (size_t i = 0; i < kInputPinCount; ++i) {
        if (instance->key_states[i].level) {
            input_send(instance, instance->key_states[i].pin, InputActionPress);
        }
    }
}

void input_custom_event_callback(uint32_t events, void* context) {
    Input* instance = static_cast<Input*>(context);
    // A timer already running picks up this activity on its next pass.
    if ((events & InputEventFlagActivity) != 0 &&
        !kiro_event_loop_timer_is_running(instance->debounce_timer)) {
        kiro_event_loop_timer_start(instance->debounce_timer, kDebouncePeriodMs);
    }
    if ((events & InputEventFlagIntercomSync) != 0) {
        // These presses also go to local subscribers again.
        input_send_held_keys(instance);
    }
}

void input_log_dropped_events(Input* instance) {
    // Reading and clearing in one step keeps a drop counted at the same moment for the next log.
    const uint32_t dropped = instance->dropped_events.exchange(0);
    if (dropped != 0) {
        kiro_log_print_format(KiroLogLevelWarn, kTag, "Input queue full, %lu events dropped",
                              static_cast<unsigned long>(dropped));
    }
}

// Local subscribers see every event; the host only those that arrive while the link is in sync.
void input_queue_callback(KiroEventLoopObject* object, void* context) {
    (void)object;
    Input* instance = static_cast<Input*>(context);
    input_log_dropped_events(instance);
    InputCommonEvent event;
    // The loop reported data on the queue, so a get without waiting must succeed; one event is
    // taken per call.
    kiro_check(kiro_message_queue_get(instance->input_queue, &event, 0) == KiroStatusOk);
    kiro_pubsub_publish(instance->event_pubsub, &event);
    // Anything short of all four bytes leads to another try of the same event; when the link drops
    // out of sync, the host never gets it.
    while (intercom_is_in_sync(instance->intercom)) {
        if (intercom_tx(instance->intercom, IntercomChannelInput, &event, sizeof event,
                        kSendTimeoutMs) == sizeof event) {
            break;
        }
    }
}

void input_request_callback(KiroEventLoopObject* object, void* context) {
    (void)object;
    Input* instance = static_cast<Input*>(context);
    InputRequest request;
    kiro_check(kiro_message_queue_get(instance->request_queue, &request, 0) == KiroStatusOk);
    kiro_check(request.type == InputRequestTypeGetAbsState);
    *request.abs_state = instance->absolute_state;
    // After this the caller frees the flag, so the request must not be used any further.
    kiro_event_flag_set(request.lock, kRequestDone);
}

void input_intercom_events_callback(const void* message, void* context) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    Input* instance = static_cast<Input*>(context);
    // Only entering sync matters; the re-send is handed to the loop so it runs on the service
    // thread, which owns `absolute_state`.
    if (event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync) {
        kiro_event_loop_set_custom_event(instance->event_loop, InputEventFlagIntercomSync);
    }
}

// Reads every pin once: keys down at start are reported first, before any interrupt.
void input_attach_keys(Input* instance) {
    for (size_t i = 0; i < kInputPinCount; ++i) {
        InputKeyState* key = &instance->key_states[i];
        key->pin = &input_pins[i];
        // Sampled once, before the interrupt is attached, so a key already down is queued as a
        // press ahead of any interrupt.
        key->level = !kiro_hal_gpio_read(key->pin->gpio);
        // A key found down counts as settled there, like one debounced into that state.
        key->debounce_count = key->level ? kInputDebounceCountMax : 0;
        if (key->level) {
            input_send(instance, key->pin, InputActionPress);
        }
        kiro_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_isr_key, instance);
    }
}

Input* input_alloc() {
    // Value-initialised: no drops counted, no buttons down and switch position 0 (Busy) until a
    // contact reads active.
    Input* instance = new Input();
    instance->thread_id = kiro_thread_get_current_id();
    instance->event_pubsub = kiro_pubsub_alloc();
    instance->input_queue = kiro_message_queue_alloc(kInputQueueDepth, sizeof(InputCommonEvent));
    instance->event_loop = kiro_event_loop_alloc();
    instance->debounce_timer =
        kiro_event_loop_timer_alloc(instance->event_loop, input_debounce_timer_callback,
                                    KiroEventLoopTimerTypePeriodic, instance);
    instance->key_states = new InputKeyState[kInputPinCount]();
    instance->intercom = static_cast<Intercom*>(kiro_record_open("intercom"));
    instance->request_queue = kiro_message_queue_alloc(kRequestQueueDepth, sizeof(InputRequest));

    // At most 8 presses are queued here, well under the queue depth of 32, and they wait until the
    // loop runs.
    input_attach_keys(instance);

    instance->intercom_pubsub = intercom_get_pubsub(instance->intercom);
    // The queue callback reads `intercom_is_in_sync` itself, so the startup presses still reach a
    // host that was already in sync before this subscription.
    kiro_pubsub_subscribe(instance->intercom_pubsub, input_intercom_events_callback, instance);
    kiro_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback,
                                              instance);
    kiro_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue,
                                            KiroEventLoopEventIn, input_queue_callback, instance);
    kiro_event_loop_subscribe_message_queue(instance->event_loop, instance->request_queue,
                                            KiroEventLoopEventIn, input_request_callback, instance);
    // Records are created once the queues exist; requests made before the loop runs wait in the
    // request queue.
    kiro_record_create("input", instance);
    kiro_record_create("input_events", instance->event_pubsub);
    kiro_hal_qei_init();
    kiro_hal_qei_set_delta_pos_callback(input_qei_callback, instance);
    return instance;
}

}  // namespace

int32_t input_srv(void* context) {
    (void)context;
    Input* instance = input_alloc();
    kiro_event_loop_run(instance->event_loop);
    kiro_crash("Input event loop returned");
}

InputAbsoluteState input_get_absolute_state(Input* instance) {
    kiro_check(instance != nullptr);
    // A call from the service thread would block the very loop that answers it.
    kiro_check(kiro_thread_get_current_id() != instance->thread_id);
    InputAbsoluteState state = {};
    InputRequest request = {};
    request.type = InputRequestTypeGetAbsState;
    // A fresh flag for each call, freed once the answer has arrived.
    request.lock = kiro_event_flag_alloc();
    request.abs_state = &state;
    // Waits for room when four requests are already pending.
    kiro_check(kiro_message_queue_put(instance->request_queue, &request, KiroWaitForever) ==
               KiroStatusOk);
    const uint32_t flags =
        kiro_event_flag_wait(request.lock, kRequestDone, KiroFlagWaitAny, KiroWaitForever);
    kiro_check((flags & KiroFlagError) == 0);
    kiro_event_flag_free(request.lock);
    return state;
}
