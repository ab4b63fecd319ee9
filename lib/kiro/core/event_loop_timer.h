#pragma once
// Timers of an event loop: callbacks run in the loop's thread. Start, stop and free are requests
// that the loop applies on its next pass, so kiro_event_loop_timer_is_running reports the state
// as of the last time the loop applied requests.
#include <cstdint>

typedef struct KiroEventLoop KiroEventLoop;
typedef struct KiroEventLoopTimer KiroEventLoopTimer;

typedef enum : uint8_t {
    KiroEventLoopTimerTypeOnce = 0,
    KiroEventLoopTimerTypePeriodic = 1,
} KiroEventLoopTimerType;

typedef void (*KiroEventLoopTimerCallback)(void* context);

// All but kiro_event_loop_timer_is_running: owner thread of the loop only.
KiroEventLoopTimer* kiro_event_loop_timer_alloc(KiroEventLoop* instance,
                                                KiroEventLoopTimerCallback callback,
                                                KiroEventLoopTimerType type, void* context);
// (Re)starts from the moment the loop applies the request. Periodic timers need interval >= 1.
void kiro_event_loop_timer_start(KiroEventLoopTimer* timer, uint32_t interval);
void kiro_event_loop_timer_stop(KiroEventLoopTimer* timer);
// The loop releases the timer; no request may follow.
void kiro_event_loop_timer_free(KiroEventLoopTimer* timer);
bool kiro_event_loop_timer_is_running(const KiroEventLoopTimer* timer);
