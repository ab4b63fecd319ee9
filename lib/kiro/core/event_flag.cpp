/*
 * Wraps a kernel event group stored inside a heap-allocated KiroEventFlag, together with a link
 * that lets event loops subscribe to it. Set and clear work from threads and interrupts, and each
 * runs inside a kiro critical section, so the bit change and the loop notification happen
 * together. A set raises the link's In direction. A clear, or a wait that succeeds, raises its Out
 * direction. Alloc, free and wait are thread-only, and every call rejects a null instance and any
 * bit in the kernel's top byte.
 */
#include "kiro/core/event_flag.h"

#include <cstdlib>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "kiro/core/check.h"
#include "kiro/core/critical.h"

// The event group lives in the struct itself, so the flag's address also gives the kernel handle.
struct KiroEventFlag {
    StaticEventGroup_t container;
    // Holds the event loop subscriptions for In and Out; calloc zeroes it, so a new flag has none.
    KiroEventLoopLink event_loop_link;
};

// The kernel keeps its own control bits in the top byte of an event group.
constexpr uint32_t kKiroEventFlagInvalidBits = 0xFF000000U;

// The handle is only the address of the embedded container; alloc checks that the kernel returned
// this same address, which every later call relies on.
static EventGroupHandle_t kiro_event_flag_handle(KiroEventFlag* instance) {
    return reinterpret_cast<EventGroupHandle_t>(&instance->container);
}

static void kiro_event_flag_check_arguments(KiroEventFlag* instance, uint32_t flags) {
    kiro_check(instance);
    // For example 0x01000000 is fatal, while 0x00FFFFFF is the widest allowed mask.
    kiro_check((flags & kKiroEventFlagInvalidBits) == 0);
}

KiroEventFlag* kiro_event_flag_alloc() {
    kiro_check(!xPortIsInsideInterrupt());

    auto* instance = static_cast<KiroEventFlag*>(calloc(1, sizeof(KiroEventFlag)));
    EventGroupHandle_t handle = xEventGroupCreateStatic(&instance->container);
    kiro_check(handle == kiro_event_flag_handle(instance));
    return instance;
}

void kiro_event_flag_free(KiroEventFlag* instance) {
    kiro_check(!xPortIsInsideInterrupt());
    kiro_check(instance);
    // A flag still subscribed by a loop cannot be freed, because the loop's item would keep
    // pointing into freed memory.
    kiro_check(!instance->event_loop_link.item_in && !instance->event_loop_link.item_out);

    vEventGroupDelete(kiro_event_flag_handle(instance));
    free(instance);
}

uint32_t kiro_event_flag_set(KiroEventFlag* instance, uint32_t flags) {
    kiro_event_flag_check_arguments(instance, flags);
    EventGroupHandle_t handle = kiro_event_flag_handle(instance);

    __KiroCriticalInfo info = __kiro_critical_enter();
    uint32_t result;
    // The ISR variant hands the set to the kernel's timer service, so pdFAIL means that hand-off
    // failed; on success the result is the requested flags, not the group's bits.
    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(handle, flags, &woken) == pdFAIL) {
            result = KiroFlagErrorResource;
        } else {
            result = flags;
            // Switches at interrupt exit if the hand-off woke a higher-priority task.
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = xEventGroupSetBits(handle, flags);
    }
    // Any error word carries KiroFlagError and sends no notification. From a thread, the kernel's
    // result may already lack bits that a woken waiter cleared on exit, and then no In
    // notification is sent.
    if ((result & KiroFlagError) == 0 && (result & flags) != 0) {
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventIn);
    }
    __kiro_critical_exit(info);
    return result;
}

uint32_t kiro_event_flag_clear(KiroEventFlag* instance, uint32_t flags) {
    kiro_event_flag_check_arguments(instance, flags);
    EventGroupHandle_t handle = kiro_event_flag_handle(instance);

    __KiroCriticalInfo info = __kiro_critical_enter();
    uint32_t result;
    if (xPortIsInsideInterrupt()) {
        // The bits are read before the clear is requested, so the ISR path returns the same
        // before-clear value as the thread path.
        result = xEventGroupGetBitsFromISR(handle);
        if (xEventGroupClearBitsFromISR(handle, flags) == pdFAIL)
            result = KiroFlagErrorResource;
    } else {
        result = xEventGroupClearBits(handle, flags);
    }
    // Out is raised only when at least one requested bit was set beforehand; clearing bits that
    // were already clear wakes no loop.
    if ((result & KiroFlagError) == 0 && (result & flags) != 0) {
        kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    }
    __kiro_critical_exit(info);
    return result;
}

uint32_t kiro_event_flag_wait(KiroEventFlag* instance, uint32_t flags, uint32_t options,
                              uint32_t timeout) {
    kiro_check(!xPortIsInsideInterrupt());
    kiro_event_flag_check_arguments(instance, flags);

    const bool wait_all = (options & KiroFlagWaitAll) != 0;
    // Without KiroFlagNoClear the kernel clears the matched bits on return.
    const bool clear_on_exit = (options & KiroFlagNoClear) == 0;
    uint32_t result =
        xEventGroupWaitBits(kiro_event_flag_handle(instance), flags,
                            clear_on_exit ? pdTRUE : pdFALSE, wait_all ? pdTRUE : pdFALSE, timeout);

    // The kernel returns the group's bits on timeout too, so success is judged here. For example,
    // waiting for any of 0x3 while only 0x4 is set is not satisfied.
    const bool satisfied = wait_all ? (result & flags) == flags : (result & flags) != 0;
    // A zero timeout is a poll, so a miss is reported as a resource error rather than a timeout.
    if (!satisfied)
        return timeout != 0 ? KiroFlagErrorTimeout : KiroFlagErrorResource;

    // Out is raised on every success, including with KiroFlagNoClear when no bit changed.
    kiro_event_loop_link_notify(&instance->event_loop_link, KiroEventLoopEventOut);
    return result;
}
