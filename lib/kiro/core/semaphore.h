#pragma once
// Counting and two-state semaphores; subscribable by an event loop.
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/kernel.h"

typedef struct KiroSemaphore KiroSemaphore;

// max_count 1 makes a two-state semaphore.
KiroSemaphore* kiro_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void kiro_semaphore_free(KiroSemaphore* instance);
KiroStatus kiro_semaphore_acquire(KiroSemaphore* instance, uint32_t timeout);
KiroStatus kiro_semaphore_release(KiroSemaphore* instance);
uint32_t kiro_semaphore_get_count(KiroSemaphore* instance);
uint32_t kiro_semaphore_get_space(KiroSemaphore* instance);

// In: count > 0. Out: count below its maximum.
extern const KiroEventLoopContract kiro_semaphore_event_loop_contract;
KiroEventLoopLink* kiro_semaphore_event_loop_get_link(KiroEventLoopObject* object);
bool kiro_semaphore_event_loop_get_level(KiroEventLoopObject* object, KiroEventLoopEvent event);
