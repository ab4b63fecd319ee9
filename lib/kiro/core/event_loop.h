#pragma once
// The event loop: a single-threaded reactor. The owning thread subscribes callbacks to queues,
// stream buffers and semaphores, creates timers and calls kiro_event_loop_run; every callback runs
// in that thread, one at a time. Other threads and interrupts reach the loop only by changing a
// subscribed object, by setting custom event bits, or by stopping it.
//
// The loop sleeps on notification word 2 of its thread; thread flags use word 1.
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/event_loop_timer.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/stream_buffer.h"
#include "kiro/core/thread.h"

// Bits the loop's thread receives in notification word 2.
typedef enum : uint32_t {
    KiroEventLoopFlagEvent = 1,  // a subscription item is waiting
    KiroEventLoopFlagStop = 2,
    KiroEventLoopFlagTimer = 4,    // timer requests are queued
    KiroEventLoopFlagPending = 8,  // pending callbacks are queued
    KiroEventLoopFlagCustom = 16,  // custom event bits are set
} KiroEventLoopFlag;

constexpr uint32_t KiroEventLoopFlagAll = 0x1F;

typedef enum : uint8_t {
    KiroEventLoopStateStopped = 0,
    KiroEventLoopStateRunning = 1,
} KiroEventLoopState;

typedef enum : uint8_t {
    KiroEventLoopProcessStatusComplete = 0,
    KiroEventLoopProcessStatusIncomplete = 1,
    KiroEventLoopProcessStatusFreeLater = 2,
} KiroEventLoopProcessStatus;

// Signals delivered to a thread's signal callback; the loop stops on KiroSignalExit.
typedef enum : uint8_t {
    KiroSignalExit = 0,
    KiroSignalAboutToExit = 1,
    KiroSignalCustom = 100,
} KiroSignal;

// Lets a direction and its flags combine without casts: KiroEventLoopEventIn | ...FlagOnce.
constexpr KiroEventLoopEvent operator|(KiroEventLoopEvent a, KiroEventLoopEvent b) {
    return static_cast<KiroEventLoopEvent>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

typedef struct KiroEventLoop KiroEventLoop;

typedef void (*KiroEventLoopEventCallback)(KiroEventLoopObject* object, void* context);
typedef void (*KiroEventLoopPendingCallback)(void* context);
typedef void (*KiroEventLoopCustomCallback)(uint32_t events, void* context);

// --- Life cycle (owner thread only unless stated) ---------------------------------------------
// The calling KiroThread becomes the owner. Installs the loop's signal callback on the thread
// when it has none.
KiroEventLoop* kiro_event_loop_alloc();
// The loop must be stopped, with no active timer and no waiting item.
void kiro_event_loop_free(KiroEventLoop* instance);
// Returns once the loop was stopped.
void kiro_event_loop_run(KiroEventLoop* instance);
// Any thread or interrupt: ends kiro_event_loop_run at its next wake.
void kiro_event_loop_stop(KiroEventLoop* instance);

// --- Subscriptions (owner thread only) --------------------------------------------------------
// `event` is KiroEventLoopEventIn or KiroEventLoopEventOut, optionally with
// KiroEventLoopEventFlagEdge and/or KiroEventLoopEventFlagOnce. Level-triggered callbacks are
// called once per pass as long as the object stays at the requested level.
void kiro_event_loop_subscribe_message_queue(KiroEventLoop* instance,
                                             KiroMessageQueue* message_queue,
                                             KiroEventLoopEvent event,
                                             KiroEventLoopEventCallback callback, void* context);
void kiro_event_loop_subscribe_stream_buffer(KiroEventLoop* instance,
                                             KiroStreamBuffer* stream_buffer,
                                             KiroEventLoopEvent event,
                                             KiroEventLoopEventCallback callback, void* context);
void kiro_event_loop_subscribe_semaphore(KiroEventLoop* instance, KiroSemaphore* semaphore,
                                         KiroEventLoopEvent event,
                                         KiroEventLoopEventCallback callback, void* context);
// The common form behind the three above, for any object with a contract.
void kiro_event_loop_object_subscribe(KiroEventLoop* instance, KiroEventLoopObject* object,
                                      const KiroEventLoopContract* contract,
                                      KiroEventLoopEvent event, KiroEventLoopEventCallback callback,
                                      void* context);
// Allowed from inside the object's own callback. Fatal when the object is not subscribed.
void kiro_event_loop_unsubscribe(KiroEventLoop* instance, KiroEventLoopObject* object);
bool kiro_event_loop_is_subscribed(KiroEventLoop* instance, KiroEventLoopObject* object);

// --- Custom events and pending calls ----------------------------------------------------------
// Owner thread only; callback not null.
void kiro_event_loop_set_custom_event_callback(KiroEventLoop* instance,
                                               KiroEventLoopCustomCallback callback, void* context);
// Any thread or interrupt. Bits set before the loop gets to them merge into one callback.
void kiro_event_loop_set_custom_event(KiroEventLoop* instance, uint32_t events);
// Owner thread only; runs `callback(context)` on the loop's next pass.
void kiro_event_loop_pend_callback(KiroEventLoop* instance, KiroEventLoopPendingCallback callback,
                                   void* context);
