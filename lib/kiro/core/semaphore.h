// Counting and two-state semaphores; subscribable by an event loop.
//
// This folder comes first on the include path of everything built on the runtime, so this file
// is also what <semaphore.h> finds, for instance from the C++ library's <semaphore>. It brings
// in the C library's header, where there is one, before its own declarations. The forward sits
// outside the guard on purpose: reached as "semaphore.h" from its own folder, the forward finds
// this file once more through the include path, and that second pass forwards to the C
// library's header.
#if __has_include_next(<semaphore.h>)
#include_next <semaphore.h>
#endif

#if defined(__cplusplus) && !defined(KIRO_CORE_SEMAPHORE_H)
#define KIRO_CORE_SEMAPHORE_H
#include <cstdint>

#include "event_loop_link.h"
#include "kernel.h"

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

#endif  // KIRO_CORE_SEMAPHORE_H
