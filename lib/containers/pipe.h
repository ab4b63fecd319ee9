#pragma once
// A pipe: a bidirectional byte channel between two parties, Alice and Bob, each holding one end.
// Two stream buffers carry the two directions; a shared record tells whether both ends still
// exist. An end can be a thread's standard input and output, and it can be attached to an event
// loop to be called back when data arrives, when room appears or when the other end goes away.
//
// Once either end has been freed the pipe is broken: blocking sends and receives give up after
// the slice in which nothing moved, instead of waiting for ever for a party that is gone.
#include <cstddef>
#include <cstdint>

#include "kiro/core/event_loop.h"

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

// One end's incoming buffer, in bytes.
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// Both directions with the same settings.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
// The Alice-to-Bob buffer gets Bob's settings, the Bob-to-Alice buffer Alice's.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// Releases one end, which must not be attached to an event loop. The second end to go takes the
// shared objects with it.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);

// Block until everything has moved, except that they give up once a slice of one check period
// moved nothing and the pipe is broken. Return the bytes moved.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);
// Slice length of blocking sends and receives, in ticks; 100 ms at creation.
void pipe_set_state_check_period(PipeSide* pipe, uint32_t period);

// The calling thread's standard output writes into this end and its standard input reads from
// it (ignoring the reader's time-out: a read waits for its count or for the pipe to break).
void pipe_install_as_stdio(PipeSide* pipe);

// One loop at a time. Detaching drops every subscription this end made.
void pipe_attach_to_event_loop(PipeSide* pipe, KiroEventLoop* event_loop);
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);
// The end must be attached. `event` carries event-loop flags only (edge, once), never a
// direction. A null callback drops the subscription.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    KiroEventLoopEvent event);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   KiroEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              KiroEventLoopEvent event);

// Unsubscribes `object` only if the loop has it.
void kiro_event_loop_maybe_unsubscribe(KiroEventLoop* event_loop, KiroEventLoopObject* object);
