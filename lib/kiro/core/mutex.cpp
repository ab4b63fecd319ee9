/*
 * Wraps a kernel mutex built in place inside a heap block that also holds an event-loop link and
 * the chosen type. Because the kernel object lives in the block's container, the handle is simply
 * that container's address, and each call recomputes it. Alloc, free and acquire refuse or fail
 * when called from an interrupt. After a take, acquire notifies the link's Out event; after a
 * give, release notifies In, doing so inside a critical section. The stored type selects the
 * recursive or plain take and give on every call.
 */
#include "kiro/core/mutex.h"

#include <cstdlib>

#include "FreeRTOS.h"
#include "semphr.h"
#include "kiro/core/check.h"
#include "kiro/core/critical.h"

struct KiroMutex {
    StaticSemaphore_t container;
    KiroEventLoopLink event_loop_link;
    KiroMutexType type;  // the kernel takes and gives recursive mutexes through other calls
};

static SemaphoreHandle_t kiro_mutex_handle(KiroMutex* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

KiroMutex* kiro_mutex_alloc(KiroMutexType type) {
    kiro_check(!xPortIsInsideInterrupt());
    kiro_check(type == KiroMutexTypeNormal || type == KiroMutexTypeRecursive);

    // calloc zeroes the event-loop link, so both of its items start null, which free checks again
    // later.
    auto* instance = static_cast<KiroMutex*>(calloc(1, sizeof(KiroMutex)));
    instance->type = type;
    SemaphoreHandle_t handle = type == KiroMutexTypeNormal
                                   ? xSemaphoreCreateMutexStatic(&instance->container)
                                   : xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    // Static creation returns the address of the container it was given; any other result is
    // fatal.
    kiro_check(handle == kiro_mutex_handle(instance));
    return instance;
}

void kiro_mutex_free(KiroMutex* instance) {
    kiro_check(!xPortIsInsideInterrupt());
    kiro_check(instance);
    kiro_check(!instance->event_loop_link.item_in && !instance->event_loop_link.item_out);

    vSemaphoreDelete(kiro_mutex_handle(instance));
    free(instance);
}

KiroStatus kiro_mutex_acquire(KiroMutex* instance, uint32_t timeout) {
    kiro_check(instance);
    if (xPortIsInsideInterrupt())
        return KiroStatusErrorISR;

    SemaphoreHandle_t handle = kiro_mutex_handle(instance);
    BaseType_t taken = instance->type == KiroMutexTypeRecursive
                           ? xSemaphoreTakeRecursive(handle, timeout)
                           : xSemaphoreTake(handle, timeout);
    // A timeout of 0 is a poll, so a failed poll reports the mutex as busy rather than timed out.
    if (taken != pdPASS)
        return timeout != 0 ? KiroStatusErrorTimeout : KiroStatusErrorResource;

    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    return KiroStatusOk;
}

KiroStatus kiro_mutex_release(KiroMutex* instance) {
    kiro_check(instance);
    if (xPortIsInsideInterrupt())
        return KiroStatusErrorISR;

    // A waiter handed the mutex may run first and free it, so the give and the link's
    // notification happen before any switch: it comes when the section ends.
    SemaphoreHandle_t handle = kiro_mutex_handle(instance);
    const __KiroCriticalInfo critical = __kiro_critical_enter();
    const BaseType_t given = instance->type == KiroMutexTypeRecursive
                                 ? xSemaphoreGiveRecursive(handle)
                                 : xSemaphoreGive(handle);
    if (given == pdPASS)
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
    __kiro_critical_exit(critical);
    return given == pdPASS ? KiroStatusOk : KiroStatusErrorResource;
}

// From an interrupt, the holder is read with the kernel's ISR variant instead.
KiroThreadId kiro_mutex_get_owner(KiroMutex* instance) {
    kiro_check(instance);
    SemaphoreHandle_t handle = kiro_mutex_handle(instance);
    return xPortIsInsideInterrupt() ? xSemaphoreGetMutexHolderFromISR(handle)
                                    : xSemaphoreGetMutexHolder(handle);
}
