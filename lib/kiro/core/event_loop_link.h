#pragma once
// What the synchronisation objects share with the event loop: the two subscription slots every
// object carries, the per-type contract, and the notification that wakes a subscribed loop.
#include <cstdint>

typedef enum : uint32_t {
    KiroEventLoopEventIn = 0x00000001U,   // the object has something to take
    KiroEventLoopEventOut = 0x00000002U,  // the object has room
    KiroEventLoopEventMask = 0x00000003U,
    KiroEventLoopEventFlagEdge = 0x00000004U,
    KiroEventLoopEventFlagOnce = 0x00000008U,
    KiroEventLoopEventFlagMask = 0xFFFFFFFCU,
    KiroEventLoopEventReserved = 0xFFFFFFFFU,
} KiroEventLoopEvent;

// Any subscribable object, only ever used as an address.
typedef void KiroEventLoopObject;

// One subscription of an event loop to one direction of an object; owned by the event loop.
typedef struct KiroEventLoopItem KiroEventLoopItem;

typedef struct {
    KiroEventLoopItem* item_in;   // subscription to KiroEventLoopEventIn, null when none
    KiroEventLoopItem* item_out;  // subscription to KiroEventLoopEventOut, null when none
} KiroEventLoopLink;

typedef KiroEventLoopLink* (*KiroEventLoopContractGetLink)(KiroEventLoopObject* object);
// Whether the object is, right now, in the state the event's direction asks for.
typedef bool (*KiroEventLoopContractGetLevel)(KiroEventLoopObject* object,
                                              KiroEventLoopEvent event);

typedef struct {
    KiroEventLoopContractGetLink get_link;
    KiroEventLoopContractGetLevel get_level;
} KiroEventLoopContract;

// Wakes the loop subscribed to `event` (In or Out) of the object owning `link`; nothing happens
// when that slot is empty. Safe from threads and interrupts.
void kiro_event_loop_link_notify(KiroEventLoopLink* link, KiroEventLoopEvent event);
