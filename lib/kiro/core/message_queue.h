#pragma once
// Queues of fixed-size messages, copied in and out; subscribable by an event loop.
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/kernel.h"

typedef struct KiroMessageQueue KiroMessageQueue;

KiroMessageQueue* kiro_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void kiro_message_queue_free(KiroMessageQueue* instance);
KiroStatus kiro_message_queue_put(KiroMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout);
KiroStatus kiro_message_queue_get(KiroMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t kiro_message_queue_get_count(KiroMessageQueue* instance);
uint32_t kiro_message_queue_get_space(KiroMessageQueue* instance);
KiroStatus kiro_message_queue_reset(KiroMessageQueue* instance);

// In: a message is waiting. Out: a slot is free.
extern const KiroEventLoopContract kiro_message_queue_event_loop_contract;
KiroEventLoopLink* kiro_message_queue_event_loop_get_link(KiroEventLoopObject* object);
bool kiro_message_queue_event_loop_get_level(KiroEventLoopObject* object, KiroEventLoopEvent event);
