/*
 * Wraps a kernel semaphore built in place inside a heap block, alongside an event-loop link and
 * the maximum count. Acquire and release choose the kernel's ISR or task calls at run time. Each
 * success notifies the link: Out after a take, In after a give, and the task-side give does so
 * inside a critical section. The count and space queries feed the event-loop contract, whose level
 * says whether a take or a give would succeed now.
 */
#include "kiro/core/semaphore.h"

#include <cstdlib>

#include "FreeRTOS.h"
#include "semphr.h"
#include "kiro/core/check.h"
#include "kiro/core/critical.h"

struct KiroSemaphore {
    StaticSemaphore_t container;
    KiroEventLoopLink event_loop_link;
    uint32_t max_count;  // the kernel does not report a semaphore's maximum
};

static SemaphoreHandle_t kiro_semaphore_handle(KiroSemaphore* instance) {
    return reinterpret_cast<SemaphoreHandle_t>(&instance->container);
}

KiroSemaphore* kiro_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kiro_check(!xPortIsInsideInterrupt());
    kiro_check(max_count != 0 && initial_count <= max_count);

    // calloc leaves the link's items null, which free requires again before deleting.
    auto* instance = static_cast<KiroSemaphore*>(calloc(1, sizeof(KiroSemaphore)));
    instance->max_count = max_count;
    SemaphoreHandle_t handle;
    // A maximum of 1 builds a binary semaphore, which the kernel creates empty, so an initial
    // count of 1 needs one give. For example, max 3 with initial 1 makes a counting semaphore
    // holding 1 with space 2.
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        if (initial_count == 1)
            kiro_check(xSemaphoreGive(handle) == pdPASS);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
    }
    kiro_check(handle == kiro_semaphore_handle(instance));
    return instance;
}

void kiro_semaphore_free(KiroSemaphore* instance) {
    kiro_check(instance);
    kiro_check(!xPortIsInsideInterrupt());
    kiro_check(!instance->event_loop_link.item_in && !instance->event_loop_link.item_out);

    vSemaphoreDelete(kiro_semaphore_handle(instance));
    free(instance);
}

KiroStatus kiro_semaphore_acquire(KiroSemaphore* instance, uint32_t timeout) {
    kiro_check(instance);
    SemaphoreHandle_t handle = kiro_semaphore_handle(instance);

    if (xPortIsInsideInterrupt()) {
        // An interrupt cannot block, so any nonzero timeout is rejected rather than ignored.
        if (timeout != 0)
            return KiroStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle, &woken) != pdPASS)
            return KiroStatusErrorResource;
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
        // Requests a switch on interrupt exit only if the take woke a higher-priority task.
        portYIELD_FROM_ISR(woken);
        return KiroStatusOk;
    }

    if (xSemaphoreTake(handle, timeout) != pdPASS) {
        // A timeout of 0 is a poll: an empty semaphore then reports a resource error, and a wait
        // that ran out reports a timeout.
        return timeout != 0 ? KiroStatusErrorTimeout : KiroStatusErrorResource;
    }
    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    return KiroStatusOk;
}

KiroStatus kiro_semaphore_release(KiroSemaphore* instance) {
    kiro_check(instance);
    SemaphoreHandle_t handle = kiro_semaphore_handle(instance);

    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle, &woken) != pdPASS)
            return KiroStatusErrorResource;
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return KiroStatusOk;
    }

    // A woken waiter may run first and free the semaphore (a one-shot "done" signal), so the
    // give and the link's notification happen before any switch: it comes when the section ends.
    const __KiroCriticalInfo critical = __kiro_critical_enter();
    const BaseType_t given = xSemaphoreGive(handle);
    if (given == pdPASS)
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
    __kiro_critical_exit(critical);
    return given == pdPASS ? KiroStatusOk : KiroStatusErrorResource;
}

uint32_t kiro_semaphore_get_count(KiroSemaphore* instance) {
    kiro_check(instance);
    SemaphoreHandle_t handle = kiro_semaphore_handle(instance);
    return xPortIsInsideInterrupt() ? uxSemaphoreGetCountFromISR(handle)
                                    : uxSemaphoreGetCount(handle);
}

uint32_t kiro_semaphore_get_space(KiroSemaphore* instance) {
    kiro_check(instance);
    SemaphoreHandle_t handle = kiro_semaphore_handle(instance);
    // From a task with interrupts open, the read needs no guard; otherwise the count is read with
    // the ISR call inside a critical section.
    if (!kiro_kernel_is_irq_or_masked())
        return instance->max_count - uxSemaphoreGetCount(handle);

    __KiroCriticalInfo info = __kiro_critical_enter();
    uint32_t space = instance->max_count - uxSemaphoreGetCountFromISR(handle);
    __kiro_critical_exit(info);
    return space;
}

KiroEventLoopLink* kiro_semaphore_event_loop_get_link(KiroEventLoopObject* object) {
    kiro_assert(object);
    return &static_cast<KiroSemaphore*>(object)->event_loop_link;
}

bool kiro_semaphore_event_loop_get_level(KiroEventLoopObject* object, KiroEventLoopEvent event) {
    auto* instance = static_cast<KiroSemaphore*>(object);
    if (event == KiroEventLoopEventIn)
        return kiro_semaphore_get_count(instance) > 0;
    if (event == KiroEventLoopEventOut)
        return kiro_semaphore_get_space(instance) > 0;
    // Only In and Out are defined; any other event is fatal.
    kiro_crash();
}

const KiroEventLoopContract kiro_semaphore_event_loop_contract = {
    .get_link = kiro_semaphore_event_loop_get_link,
    .get_level = kiro_semaphore_event_loop_get_level,
};
