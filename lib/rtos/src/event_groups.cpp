// Event groups: 24 event bits and the tasks waiting for any or all of some of them. Setting
// bits releases every waiter whose condition holds; interrupts set and clear through the timer
// service task.
#include <new>

#include "event_groups.h"
#include "kernel_internal.h"
#include "portable.h"

// Placement-constructed in heap memory or in a caller's StaticEventGroup_t; `dynamic` tells
// vEventGroupDelete whether to destroy and free it.
struct EventGroupDef_t {
    EventBits_t bits;
    // Tasks blocked in a wait on this group; each item's owner is the waiting task, whose fields
    // set_bits reads.
    KernelList waiters;
    bool dynamic;
};

static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t),
              "StaticEventGroup_t too small");

namespace {

// Every bit outside the usable mask; check_bits turns any of them in a set, clear or wait mask
// into misuse.
constexpr EventBits_t kControlBits = ~eventGROUP_USABLE_BITS_MASK;

void check_group(EventGroupHandle_t group, const char* call) {
    kernel::check(group != nullptr, call, "null event group");
}

void check_bits(EventBits_t bits, const char* call) {
    kernel::check((bits & kControlBits) == 0, call, "bits above the 24 usable ones");
}

// Any-bit mode needs one wanted bit present and all-bit mode needs every one: current 0b0101 with
// wanted 0b0110 gives true for any (0b0100 overlaps) and false for all.
bool condition_met(EventBits_t current, EventBits_t wanted, bool wait_all) {
    return wait_all ? (current & wanted) == wanted : (current & wanted) != 0;
}

EventGroupHandle_t create(void* memory, bool dynamic) {
    auto* group = new (memory) EventGroupDef_t{};
    group->waiters.init();
    group->dynamic = dynamic;
    return group;
}

// Inside a critical section: sets the bits and releases the waiters they satisfy. True when a
// released task should preempt the caller.
bool set_bits(EventGroupHandle_t group, EventBits_t bits) {
    // The bits are set before the walk, and clear-on-exit bits are only gathered during it and
    // cleared after it, so every waiter is tested against the same value: with 0x1 set, a
    // clear-on-exit waiter for 0x1 and another waiter for 0x1 are both released before 0x1 is
    // cleared.
    group->bits |= bits;
    EventBits_t to_clear = 0;
    bool preempt = false;
    KernelListItem* item = group->waiters.end.next;
    while (item != &group->waiters.end) {
        // Taken before wake, since waking may unlink this item from the list.
        KernelListItem* next = item->next;
        auto* task = static_cast<TaskHandle_t>(item->owner);
        if (condition_met(group->bits, task->event_wait_bits, task->event_wait_all)) {
            if (task->event_clear_on_exit)
                to_clear |= task->event_wait_bits;
            task->event_result = group->bits;
            task->event_released = true;
            // Every satisfied waiter is woken even after one has already asked to preempt; the
            // result is true if any did.
            preempt = kernel::wake(task) || preempt;
        }
        item = next;
    }
    group->bits &= ~to_clear;
    return preempt;
}

// Inside a critical section: the current task waits for `bits`.
void block_on_bits(EventGroupHandle_t group, EventBits_t bits, bool clear_on_exit, bool wait_all,
                   TickType_t ticks, const char* call) {
    // The wait is stored in the task's own fields. set_bits reads them to decide on a release, and
    // event_released starts false so finish_wait can tell a release from a time-out.
    TaskHandle_t self = kernel::current_task();
    self->event_wait_bits = bits;
    self->event_wait_all = wait_all;
    self->event_clear_on_exit = clear_on_exit;
    self->event_released = false;
    kernel::block_current(&group->waiters, ticks, call);
}

// After the wait: the bits that released the task, or the bits now when the time ran out.
EventBits_t finish_wait(EventGroupHandle_t group, EventBits_t bits, bool clear_on_exit,
                        bool wait_all) {
    kernel::KernelSection section;
    TaskHandle_t self = kernel::current_task();
    // A task released by set_bits or vEventGroupDelete returns the stored value, which is 0 after
    // a delete.
    if (self->event_released)
        return self->event_result;
    // Not released means the wait timed out, so the bits are read again and clear-on-exit still
    // applies if they now satisfy the wait; either way the caller gets the current value.
    const EventBits_t now = group->bits;
    if (clear_on_exit && condition_met(now, bits, wait_all))
        group->bits &= ~bits;
    return now;
}

void check_wait(EventGroupHandle_t group, EventBits_t bits, TickType_t ticks, const char* call) {
    check_group(group, call);
    check_bits(bits, call);
    kernel::check(bits != 0, call, "no bits to wait for");
    kernel::check_may_block(call, ticks);
}

}  // namespace

EventGroupHandle_t xEventGroupCreate(void) {
    kernel::check_task_context("xEventGroupCreate");
    void* memory = pvPortMalloc(sizeof(EventGroupDef_t));
    return memory != nullptr ? create(memory, true) : nullptr;
}

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    kernel::check(pxEventGroupBuffer != nullptr, "xEventGroupCreateStatic",
                  "null event group buffer");
    kernel::check_task_context("xEventGroupCreateStatic");
    return create(pxEventGroupBuffer, false);
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    check_group(xEventGroup, "vEventGroupDelete");
    kernel::check_task_context("vEventGroupDelete");
    {
        kernel::KernelSection section;
        // Waiters are released with no bits.
        while (TaskHandle_t task = xEventGroup->waiters.first_owner<tskTaskControlBlock>()) {
            task->event_result = 0;
            task->event_released = true;
            // Inside the section the yield is only requested; the switch comes when the section
            // ends.
            if (kernel::wake(task))
                portYIELD_WITHIN_API();
        }
    }
    // A group in a caller's buffer is left in place for the caller.
    if (xEventGroup->dynamic) {
        xEventGroup->~EventGroupDef_t();
        vPortFree(xEventGroup);
    }
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToWaitFor,
                                BaseType_t xClearOnExit, BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    check_wait(xEventGroup, uxBitsToWaitFor, xTicksToWait, "xEventGroupWaitBits");
    const bool clear = xClearOnExit != pdFALSE;
    const bool all = xWaitForAllBits != pdFALSE;
    {
        kernel::KernelSection section;
        const EventBits_t now = xEventGroup->bits;
        // The condition is tested first so a satisfied wait never blocks; its clear-on-exit
        // happens here and the value from before the clear is returned.
        if (condition_met(now, uxBitsToWaitFor, all)) {
            if (clear)
                xEventGroup->bits &= ~uxBitsToWaitFor;
            return now;
        }
        if (xTicksToWait == 0)
            return now;
        block_on_bits(xEventGroup, uxBitsToWaitFor, clear, all, xTicksToWait,
                      "xEventGroupWaitBits");
    }
    // Reached after the section ends and the task has been switched out and run again, either
    // released or timed out.
    return finish_wait(xEventGroup, uxBitsToWaitFor, clear, all);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet) {
    check_group(xEventGroup, "xEventGroupSetBits");
    check_bits(uxBitsToSet, "xEventGroupSetBits");
    kernel::check_task_context("xEventGroupSetBits");
    kernel::KernelSection section;
    // A released task that should preempt runs once this section ends, which is after the return
    // value below has been read.
    if (set_bits(xEventGroup, uxBitsToSet))
        portYIELD_WITHIN_API();
    return xEventGroup->bits;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    check_group(xEventGroup, "xEventGroupClearBits");
    check_bits(uxBitsToClear, "xEventGroupClearBits");
    kernel::check_task_context("xEventGroupClearBits");
    kernel::KernelSection section;
    // The value from before the clear is returned, so the caller sees which bits had been set.
    const EventBits_t before = xEventGroup->bits;
    xEventGroup->bits &= ~uxBitsToClear;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t xEventGroup) {
    check_group(xEventGroup, "xEventGroupGetBits");
    kernel::check_task_context("xEventGroupGetBits");
    vPortKernelCallPoint();
    return xEventGroup->bits;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    check_group(xEventGroup, "xEventGroupGetBitsFromISR");
    kernel::check_interrupt_priority("xEventGroupGetBitsFromISR");
    return xEventGroup->bits;
}

EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                            EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
    check_wait(xEventGroup, uxBitsToWaitFor, xTicksToWait, "xEventGroupSync");
    check_bits(uxBitsToSet, "xEventGroupSync");
    {
        kernel::KernelSection section;
        const EventBits_t before = xEventGroup->bits;
        // set_bits may already clear bits for clear-on-exit waiters, so the test uses `before |
        // uxBitsToSet` rather than the group's bits. With before 0x1, a set of 0x2 and a wait for
        // 0x3, the wait is met, 0x3 is cleared and 0x3 is returned.
        const bool preempt = set_bits(xEventGroup, uxBitsToSet);
        if (condition_met(before | uxBitsToSet, uxBitsToWaitFor, true)) {
            xEventGroup->bits &= ~uxBitsToWaitFor;
            if (preempt)
                portYIELD_WITHIN_API();
            return before | uxBitsToSet;
        }
        // With zero ticks the call returns the bits left after this set and any release clears,
        // without blocking.
        if (xTicksToWait == 0) {
            if (preempt)
                portYIELD_WITHIN_API();
            return xEventGroup->bits;
        }
        block_on_bits(xEventGroup, uxBitsToWaitFor, true, true, xTicksToWait, "xEventGroupSync");
    }
    return finish_wait(xEventGroup, uxBitsToWaitFor, true, true);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    check_group(xEventGroup, "xEventGroupSetBitsFromISR");
    check_bits(uxBitsToSet, "xEventGroupSetBitsFromISR");
    // The bits are not set here: a call to vEventGroupSetBitsCallback is queued for the timer
    // service task, and the result tells whether it was queued.
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    check_group(xEventGroup, "xEventGroupClearBitsFromISR");
    check_bits(uxBitsToClear, "xEventGroupClearBitsFromISR");
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear,
                                         nullptr);
}

void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    // Runs in the timer service task, so the task-only checks of the normal call are met.
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}
