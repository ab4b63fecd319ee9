/*
 * Links two ends through a pair of stream buffers. Each end sends into one buffer and receives
 * from the other, so the two ends hold the same pointers crossed. A shared record holds two
 * semaphores, each created full with a maximum of 1, and a mutex. The first pipe_free drains both
 * semaphores under the mutex, after which pipe_state reports the pipe broken. The second pipe_free
 * finds them empty and releases the buffers and the record. Blocking transfers run in slices of
 * state_check_period so they can notice the break. Callbacks need the end attached to an event
 * loop, and the end must be detached before it is freed.
 */
#include "containers/pipe.h"

#include <cstdlib>

#include "kiro/core/check.h"
#include "kiro/core/mutex.h"
#include "kiro/core/semaphore.h"
#include "kiro/core/stream_buffer.h"
#include "kiro/core/thread.h"

namespace {

// Converted to ticks when each end is created.
constexpr uint32_t kStateCheckPeriodMs = 100;

}  // namespace

// Owned jointly by both ends; the second end to be freed releases it.
struct PipeShared {
    // Both full while the pipe is open; both taken together when the first end is freed. Each
    // end watches its own one, since an object takes only one subscription per direction.
    KiroSemaphore* instance_count;       // watched by Alice's end
    KiroSemaphore* bobs_instance_count;  // watched by Bob's end
    KiroMutex* state_transition;         // serialises freeing of the two ends
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    // This end's sending buffer is the other end's receiving one.
    KiroStreamBuffer* sending;
    KiroStreamBuffer* receiving;
    // Null while detached; pipe_free and the callback setters check it.
    KiroEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // In ticks.
    uint32_t state_check_period;
};

namespace {

PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, KiroStreamBuffer* sending,
                          KiroStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kiro_ms_to_ticks(kStateCheckPeriodMs);
    return side;
}

// Picks the semaphore this end subscribes to for its broken callback. pipe_free drains both, so
// whichever end goes first, the end left behind sees its own count drop.
KiroSemaphore* pipe_own_instance_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count
                                       : pipe->shared->bobs_instance_count;
}

void pipe_shared_free(PipeShared* shared) {
    kiro_semaphore_free(shared->instance_count);
    kiro_semaphore_free(shared->bobs_instance_count);
    kiro_mutex_free(shared->state_transition);
    free(shared);
}

// The count pipe_send returns is dropped, so a short write to a broken pipe goes unreported.
void pipe_stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t pipe_stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

// The event loop gets the PipeSide as context. callback_context is read only when the event fires,
// so a later pipe_set_callback_context also applies to existing subscriptions.
void pipe_on_data_arrived(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

void pipe_on_space_freed(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_space_freed(pipe, pipe->callback_context);
}

void pipe_on_broken(KiroEventLoopObject* object, void* context) {
    (void)object;
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

void pipe_check_callback_setting(PipeSide* pipe, KiroEventLoopEvent event) {
    kiro_check(pipe);
    kiro_check(pipe->event_loop, "pipe is not attached to an event loop");
    // The setters add In or Out themselves, so the caller's flags must leave the direction bits
    // clear.
    kiro_check((event & KiroEventLoopEventMask) == 0, "pipe callbacks take no direction");
}

}  // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // Each buffer is sized by the end that reads from it.
    KiroStreamBuffer* alice_to_bob = kiro_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    KiroStreamBuffer* bob_to_alice = kiro_stream_buffer_alloc(alice.capacity, alice.trigger_level);

    auto* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    // Count 1 on both means open. pipe_state reads only the first.
    shared->instance_count = kiro_semaphore_alloc(1, 1);
    shared->bobs_instance_count = kiro_semaphore_alloc(1, 1);
    shared->state_transition = kiro_mutex_alloc(KiroMutexTypeNormal);

    return {
        pipe_side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
        pipe_side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob),
    };
}

void pipe_free(PipeSide* pipe) {
    kiro_check(pipe);
    kiro_check(!pipe->event_loop, "pipe is still attached to an event loop");
    PipeShared* shared = pipe->shared;

    // The mutex makes the two non-blocking acquires a single step. If both ends are freed at once,
    // one end takes both semaphores and the other takes neither.
    kiro_check(kiro_mutex_acquire(shared->state_transition, KiroWaitForever) == KiroStatusOk);
    const bool first_taken = kiro_semaphore_acquire(shared->instance_count, 0) == KiroStatusOk;
    const bool second_taken =
        kiro_semaphore_acquire(shared->bobs_instance_count, 0) == KiroStatusOk;
    kiro_check(first_taken == second_taken, "pipe shared state is inconsistent");
    kiro_check(kiro_mutex_release(shared->state_transition) == KiroStatusOk);

    // The first end to go leaves the buffers and the record alone, because the other end still
    // uses them. The second end's two pointers cover both directions.
    if (!first_taken) {
        // The other end went first: nobody else refers to the shared objects any more.
        kiro_stream_buffer_free(pipe->sending);
        kiro_stream_buffer_free(pipe->receiving);
        pipe_shared_free(shared);
    }
    free(pipe);
}

PipeRole pipe_role(PipeSide* pipe) {
    kiro_check(pipe);
    return pipe->role;
}

PipeState pipe_state(PipeSide* pipe) {
    kiro_check(pipe);
    // The count is 0 once the first pipe_free has drained it.
    return kiro_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen
                                                                       : PipeStateBroken;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    kiro_check(pipe);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // Each slice waits up to state_check_period ticks. Example: 100 bytes are sent, only 30 fit
    // and the other end is gone. The first slice moves 30, the next moves 0 and finds the pipe
    // broken, and 30 is returned. On an open pipe the loop keeps waiting.
    while (sent < length) {
        const size_t moved = kiro_stream_buffer_send(pipe->sending, bytes + sent, length - sent,
                                                     pipe->state_check_period);
        sent += moved;
        if (moved == 0 && pipe_state(pipe) == PipeStateBroken)
            break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    kiro_check(pipe);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    // The loop stops only on a slice that moved nothing. Bytes written before the other end was
    // freed are therefore still drained from a broken pipe.
    while (received < length) {
        const size_t moved = kiro_stream_buffer_receive(
            pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += moved;
        if (moved == 0 && pipe_state(pipe) == PipeStateBroken)
            break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    kiro_check(pipe);
    return kiro_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    kiro_check(pipe);
    return kiro_stream_buffer_spaces_available(pipe->sending);
}

void pipe_set_state_check_period(PipeSide* pipe, uint32_t period) {
    kiro_check(pipe);
    pipe->state_check_period = period;
}

void pipe_install_as_stdio(PipeSide* pipe) {
    kiro_check(pipe);
    // Applies to the calling thread only: its writes go through pipe_send and its reads through
    // pipe_receive.
    kiro_thread_set_stdout_callback(pipe_stdout_write, pipe);
    kiro_thread_set_stdin_callback(pipe_stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, KiroEventLoop* event_loop) {
    kiro_check(pipe);
    kiro_check(event_loop);
    kiro_check(!pipe->event_loop, "pipe is already attached to an event loop");
    pipe->event_loop = event_loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    kiro_check(pipe);
    kiro_check(pipe->event_loop, "pipe is not attached to an event loop");
    // Runs whether or not each callback was ever set.
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->receiving);
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->sending);
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, pipe_own_instance_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    kiro_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    KiroEventLoopEvent event) {
    pipe_check_callback_setting(pipe, event);
    // Unsubscribing first makes a repeated call replace the earlier subscription instead of adding
    // one.
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->receiving);
    pipe->on_data_arrived = callback;
    if (callback) {
        kiro_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                KiroEventLoopEventIn | event, pipe_on_data_arrived,
                                                pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   KiroEventLoopEvent event) {
    pipe_check_callback_setting(pipe, event);
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback) {
        kiro_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                KiroEventLoopEventOut | event, pipe_on_space_freed,
                                                pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              KiroEventLoopEvent event) {
    pipe_check_callback_setting(pipe, event);
    KiroSemaphore* watched = pipe_own_instance_semaphore(pipe);
    kiro_event_loop_maybe_unsubscribe(pipe->event_loop, watched);
    pipe->on_pipe_broken = callback;
    if (callback) {
        // The count drops below its maximum when the first end is freed.
        kiro_event_loop_subscribe_semaphore(pipe->event_loop, watched,
                                            KiroEventLoopEventOut | event, pipe_on_broken, pipe);
    }
}

void kiro_event_loop_maybe_unsubscribe(KiroEventLoop* event_loop, KiroEventLoopObject* object) {
    // Checking first lets detach and the setters call this without tracking which subscriptions
    // exist.
    if (kiro_event_loop_is_subscribed(event_loop, object))
        kiro_event_loop_unsubscribe(event_loop, object);
}
