#pragma once
// Normal and recursive mutexes with the kernel's priority inheritance.
#include <cstdint>

#include "kiro/core/event_loop_link.h"
#include "kiro/core/kernel.h"
#include "kiro/core/thread.h"

typedef enum : uint8_t {
    KiroMutexTypeNormal = 0,
    KiroMutexTypeRecursive = 1,
} KiroMutexType;

typedef struct KiroMutex KiroMutex;

KiroMutex* kiro_mutex_alloc(KiroMutexType type);
void kiro_mutex_free(KiroMutex* instance);
KiroStatus kiro_mutex_acquire(KiroMutex* instance, uint32_t timeout);
KiroStatus kiro_mutex_release(KiroMutex* instance);
// The holder, or null when the mutex is free.
KiroThreadId kiro_mutex_get_owner(KiroMutex* instance);
