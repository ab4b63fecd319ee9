/*
 * Runs an event loop bound to one thread, driven by a task-notification word whose bits (Stop,
 * Event, Timer, Pending, Custom) tell each pass what to do. Waitable objects embed a
 * KiroEventLoopLink with an In slot and an Out slot. Subscribing stores a KiroEventLoopItem in the
 * matching slot and in the loop's tree, keyed by object. When an object calls
 * kiro_event_loop_link_notify, the item is queued on the waiting list and Event is raised. Slots,
 * the waiting list and custom events are shared with other threads and interrupts and change only
 * inside KiroEventLoopCriticalSection. The tree, the pending queue and item deletion belong to the
 * owning thread.
 */
#include "kiro/core/event_loop.h"

#include <FreeRTOS.h>
#include <task.h>

#include "kiro/core/check.h"
#include "kiro/core/event_loop_internal.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"

namespace {

// Word 1 belongs to the thread flags.
constexpr UBaseType_t kNotificationIndex = 2;
// Used as the clear mask, so a read empties every bit of the word.
constexpr uint32_t kAllNotificationBits = 0xFFFFFFFFU;
constexpr const char* kLogTag = "KiroEventLoop";

// Installed by alloc only when the thread had no signal callback. KiroSignalExit stops the loop
// and returns true; every other signal returns false.
bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != KiroSignalExit)
        return false;
    kiro_event_loop_stop(static_cast<KiroEventLoop*>(context));
    return true;
}

// Keeps only the KiroEventLoopEventMask bits, dropping flags such as Edge and Once, so the result
// can select a link slot.
KiroEventLoopEvent direction_of(KiroEventLoopEvent event) {
    return static_cast<KiroEventLoopEvent>(event & KiroEventLoopEventMask);
}

// The slot of `link` that holds the subscription to `direction`; anything but In or Out is fatal.
KiroEventLoopItem** link_slot(KiroEventLoopLink* link, KiroEventLoopEvent direction) {
    switch (direction) {
        case KiroEventLoopEventIn:
            return &link->item_in;
        case KiroEventLoopEventOut:
            return &link->item_out;
        default:
            // kiro_crash never returns, so no value follows the default case.
            kiro_crash();
    }
}

// The object's link is reached through the contract, so the item finds its slot without knowing
// the object's type.
KiroEventLoopItem** item_link_slot(const KiroEventLoopItem* item) {
    return link_slot(item->contract->get_link(item->object), direction_of(item->event));
}

// Appends the item to its loop's waiting list unless it waits already. Inside a critical
// section; returns the thread to wake once the section is left.
KiroThreadId enqueue_item(KiroEventLoopItem* item) {
    kiro_assert(item->owner != nullptr);
    KiroEventLoop* loop = item->owner;
    // The contains check keeps an item on the list at most once, so several notifications before a
    // pass merge into one processing.
    if (!loop->waiting_list.contains(item))
        loop->waiting_list.push_back(item);
    return loop->thread_id;
}

// Puts back an item whose level is still high; the thread is notified only after the critical
// section is left.
void notify_item(KiroEventLoopItem* item) {
    KiroThreadId thread_id;
    {
        KiroEventLoopCriticalSection critical;
        thread_id = enqueue_item(item);
    }
    kiro_event_loop_notify_thread(thread_id, KiroEventLoopFlagEvent);
}

// Calls the item's callback as its trigger mode asks. An item unsubscribed by its callback is
// not asked for its level again: its object may be gone already.
KiroEventLoopProcessStatus call_item(KiroEventLoopItem* item) {
    // Edge items run their callback on every processing, without asking for the level.
    if ((item->event & KiroEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
        return KiroEventLoopProcessStatusComplete;
    }
    const KiroEventLoopEvent direction = direction_of(item->event);
    // A level item whose condition has already gone, for example because another reader emptied
    // the queue, is passed over without a call.
    if (!item->contract->get_level(item->object, direction)) {
        return KiroEventLoopProcessStatusComplete;
    }
    item->callback(item->object, item->callback_context);
    if (item->owner == nullptr)
        return KiroEventLoopProcessStatusFreeLater;
    // If the level is still high after the callback, for example two messages queued and one read,
    // Incomplete sends the item back to the waiting list.
    return item->contract->get_level(item->object, direction) ? KiroEventLoopProcessStatusIncomplete
                                                              : KiroEventLoopProcessStatusComplete;
}

KiroEventLoopProcessStatus process_item(KiroEventLoop* loop, KiroEventLoopItem* item) {
    // current_item lets kiro_event_loop_unsubscribe see that this item is running, so it only
    // marks the item instead of deleting it.
    loop->current_item = item;
    // A Once item is unsubscribed before its callback. Because current_item is set, the item
    // survives and call_item still runs it, but at most once.
    if ((item->event & KiroEventLoopEventFlagOnce) != 0) {
        kiro_event_loop_unsubscribe(loop, item->object);
    }
    const KiroEventLoopProcessStatus status = call_item(item);
    loop->current_item = nullptr;
    // Any item unsubscribed during this pass, by Once or by its own callback, ends as FreeLater so
    // the caller deletes it.
    return item->owner == nullptr ? KiroEventLoopProcessStatusFreeLater : status;
}

bool has_waiting_items(KiroEventLoop* loop) {
    KiroEventLoopCriticalSection critical;
    return !loop->waiting_list.empty();
}

// One subscription callback per pass; more waiting work re-raises the Event flag so that the
// next pass follows at once, after timers and the other sources had their turn.
void process_waiting_item(KiroEventLoop* loop) {
    // Only the pop happens inside the critical section; the callback runs outside it.
    KiroEventLoopItem* item;
    {
        KiroEventLoopCriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if (item == nullptr)
        return;

    switch (process_item(loop, item)) {
        case KiroEventLoopProcessStatusComplete:
            break;
        case KiroEventLoopProcessStatusIncomplete:
            // The item goes back at the tail, so other waiting items are processed before it
            // again.
            notify_item(item);
            break;
        case KiroEventLoopProcessStatusFreeLater:
            // Deleted only now, after its callback has returned, since unsubscribe only cleared
            // its owner.
            delete item;
            break;
        default:
            kiro_crash();
    }

    if (has_waiting_items(loop))
        kiro_event_loop_notify_thread(loop->thread_id, KiroEventLoopFlagEvent);
}

// Calls pended by a pending call run in the same pass.
void run_pending_calls(KiroEventLoop* loop) {
    // The head is read again after each callback, so a call appended by a callback runs in this
    // same loop. A node is unlinked only after its callback returns.
    while (KiroEventLoopPendingCall* call = loop->pending_queue.head) {
        call->callback(call->context);
        loop->pending_queue.head = call->next;
        // An emptied queue resets tail, so the next pend starts again at head.
        if (loop->pending_queue.head == nullptr)
            loop->pending_queue.tail = nullptr;
        delete call;
    }
}

void drop_pending_calls(KiroEventLoop* loop) {
    // Dropped calls never run, and their contexts are left untouched.
    while (KiroEventLoopPendingCall* call = loop->pending_queue.head) {
        loop->pending_queue.head = call->next;
        delete call;
    }
    loop->pending_queue.tail = nullptr;
}

// Without a handler the bits stay until one is installed.
void process_custom_events(KiroEventLoop* loop) {
    if (loop->custom.callback == nullptr)
        return;
    uint32_t events;
    {
        KiroEventLoopCriticalSection critical;
        // The bits are swapped out inside the section, so bits set during the callback wait for
        // the next pass. For example, setting 0x1 and then 0x4 before a pass gives one call with
        // 0x5.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Subscriptions still held when the loop goes: their objects must not point at freed items.
void release_subscriptions(KiroEventLoop* loop) {
    // Each slot is cleared before its item is deleted, so a later link notify on that object finds
    // nullptr.
    for (const auto& [object, item] : loop->tree) {
        {
            KiroEventLoopCriticalSection critical;
            KiroEventLoopItem** slot = item_link_slot(item);
            kiro_check(*slot == item);
            *slot = nullptr;
        }
        delete item;
    }
    loop->tree.clear();
}

void collect_unprocessed_events() {
    uint32_t left = 0;
    // Reads and clears the word without waiting; any bit left over was signalled but never
    // handled, and is only logged.
    if (xTaskNotifyWaitIndexed(kNotificationIndex, 0, kAllNotificationBits, &left, 0) == pdTRUE &&
        left != 0) {
        kiro_log_print_format(KiroLogLevelDebug, kLogTag, "Some events were not processed: 0x%lx",
                              static_cast<unsigned long>(left));
    }
}

}  // namespace

// Owner-only operations must run on the loop's thread, outside interrupts and masked sections.
void kiro_event_loop_check_owner(const KiroEventLoop* instance) {
    kiro_check(instance != nullptr);
    kiro_check(!kiro_kernel_is_irq_or_masked());
    kiro_check(kiro_thread_get_current_id() == instance->thread_id);
}

void kiro_event_loop_notify_thread(KiroThreadId thread_id, uint32_t flags) {
    auto* task = static_cast<TaskHandle_t>(thread_id);
    // Code running with interrupts masked also takes the FromISR path.
    if (kiro_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, kNotificationIndex, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        // eSetBits ORs the flags into the word, so notifications that arrive before the loop wakes
        // merge into one pass.
        xTaskNotifyIndexed(task, kNotificationIndex, flags, eSetBits);
    }
}

KiroEventLoop* kiro_event_loop_alloc() {
    kiro_check(!kiro_kernel_is_irq_or_masked());
    KiroThread* thread = kiro_thread_get_current();
    kiro_check(thread != nullptr);

    auto* loop = new KiroEventLoop();
    // Binds the loop to the calling thread; every owner check compares against this id.
    loop->thread_id = kiro_thread_get_id(thread);
    // Clears any pending state and all bits of the thread's word, so notifications left over from
    // earlier use do not start a pass.
    xTaskNotifyStateClearIndexed(nullptr, kNotificationIndex);
    ulTaskNotifyValueClearIndexed(nullptr, kNotificationIndex, kAllNotificationBits);
    // An existing signal callback is kept, and in that case KiroSignalExit does not stop this
    // loop.
    if (kiro_thread_get_signal_callback(thread) == nullptr) {
        kiro_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
    }
    return loop;
}

void kiro_event_loop_free(KiroEventLoop* instance) {
    kiro_event_loop_check_owner(instance);
    // Only a stopped loop, meaning one whose run has returned, may be freed.
    kiro_check(instance->state == KiroEventLoopStateStopped);

    KiroThread* thread = kiro_thread_get_current();
    // The signal callback is removed only if it is still this file's callback, so a callback
    // installed by someone else is left alone.
    if (kiro_thread_get_signal_callback(thread) == event_loop_signal_callback) {
        kiro_thread_set_signal_callback(thread, nullptr, nullptr);
    }
    // Queued timer requests are applied first, and after that no timer may remain.
    kiro_event_loop_timer_process_requests(instance);
    kiro_check(instance->timer_list.empty());
    kiro_check(!has_waiting_items(instance));

    // Order matters: subscriptions are detached from their objects before the loop memory goes,
    // and the word is drained last.
    release_subscriptions(instance);
    drop_pending_calls(instance);
    collect_unprocessed_events();
    delete instance;
}

void kiro_event_loop_run(KiroEventLoop* instance) {
    kiro_event_loop_check_owner(instance);
    instance->state = KiroEventLoopStateRunning;

    for (;;) {
        uint32_t flags = 0;
        // Blocks no longer than the timer code allows before the next due timer.
        const uint32_t wait = kiro_event_loop_timer_get_wait_time(instance);
        // Every loop flag is cleared when the wait returns, so a flag raised during this pass
        // starts the next one.
        if (xTaskNotifyWaitIndexed(kNotificationIndex, 0, KiroEventLoopFlagAll, &flags, wait) ==
            pdTRUE) {
            // Stop is checked first and returns at once; other bits read in the same word are not
            // handled.
            if ((flags & KiroEventLoopFlagStop) != 0) {
                instance->state = KiroEventLoopStateStopped;
                return;
            }
            if ((flags & KiroEventLoopFlagEvent) != 0)
                process_waiting_item(instance);
            if ((flags & KiroEventLoopFlagTimer) != 0) {
                kiro_event_loop_timer_process_requests(instance);
            }
            if ((flags & KiroEventLoopFlagPending) != 0)
                run_pending_calls(instance);
            if ((flags & KiroEventLoopFlagCustom) != 0)
                process_custom_events(instance);
        }
        // Expired timers are checked on every pass, including wake-ups by timeout with no flag
        // set.
        kiro_event_loop_timer_process_expired(instance);
    }
}

void kiro_event_loop_stop(KiroEventLoop* instance) {
    kiro_check(instance != nullptr);
    // Callable from any thread or interrupt; the loop stops at its next wait, after the current
    // pass ends.
    kiro_event_loop_notify_thread(instance->thread_id, KiroEventLoopFlagStop);
}

void kiro_event_loop_object_subscribe(KiroEventLoop* instance, KiroEventLoopObject* object,
                                      const KiroEventLoopContract* contract,
                                      KiroEventLoopEvent event, KiroEventLoopEventCallback callback,
                                      void* context) {
    kiro_check(instance != nullptr);
    kiro_check(object != nullptr);
    kiro_check(callback != nullptr);
    kiro_assert(contract != nullptr);
    kiro_event_loop_check_owner(instance);
    // Only the owner thread touches the tree, so it needs no critical section (and the heap
    // must not be entered inside one).
    kiro_check(!instance->tree.contains(object));

    auto* item = new KiroEventLoopItem{
        .owner = instance,
        .event = event,
        .object = object,
        .contract = contract,
        .callback = callback,
        .callback_context = context,
        .waiting = {},
    };
    instance->tree.emplace(object, item);

    KiroThreadId wake = nullptr;
    {
        KiroEventLoopCriticalSection critical;
        // Each object has one slot per direction, so a second subscription to the same direction
        // of an object, even from another loop, is fatal.
        KiroEventLoopItem** slot = item_link_slot(item);
        kiro_check(*slot == nullptr);
        *slot = item;
        // Data that arrived before the subscription must not be missed.
        const bool level_triggered = (event & KiroEventLoopEventFlagEdge) == 0;
        // For example, a message queue that already holds a message gets its callback on the first
        // pass. Edge items get nothing for earlier data.
        if (level_triggered && contract->get_level(object, direction_of(event))) {
            wake = enqueue_item(item);
        }
    }
    if (wake != nullptr)
        kiro_event_loop_notify_thread(wake, KiroEventLoopFlagEvent);
}

// The three subscribe wrappers differ only in the contract they pass for their object type.
void kiro_event_loop_subscribe_message_queue(KiroEventLoop* instance,
                                             KiroMessageQueue* message_queue,
                                             KiroEventLoopEvent event,
                                             KiroEventLoopEventCallback callback, void* context) {
    kiro_event_loop_object_subscribe(
        instance, message_queue, &kiro_message_queue_event_loop_contract, event, callback, context);
}

void kiro_event_loop_subscribe_stream_buffer(KiroEventLoop* instance,
                                             KiroStreamBuffer* stream_buffer,
                                             KiroEventLoopEvent event,
                                             KiroEventLoopEventCallback callback, void* context) {
    kiro_event_loop_object_subscribe(
        instance, stream_buffer, &kiro_stream_buffer_event_loop_contract, event, callback, context);
}

void kiro_event_loop_subscribe_semaphore(KiroEventLoop* instance, KiroSemaphore* semaphore,
                                         KiroEventLoopEvent event,
                                         KiroEventLoopEventCallback callback, void* context) {
    kiro_event_loop_object_subscribe(instance, semaphore, &kiro_semaphore_event_loop_contract,
                                     event, callback, context);
}

void kiro_event_loop_unsubscribe(KiroEventLoop* instance, KiroEventLoopObject* object) {
    kiro_event_loop_check_owner(instance);
    const auto node = instance->tree.find(object);
    // Unsubscribing an object that is not subscribed to this loop is fatal.
    kiro_check(node != instance->tree.end());
    KiroEventLoopItem* item = node->second;
    kiro_check(item != nullptr);
    kiro_check(item->owner == instance);
    instance->tree.erase(node);

    bool release_now;
    {
        KiroEventLoopCriticalSection critical;
        KiroEventLoopItem** slot = item_link_slot(item);
        kiro_check(*slot == item);
        *slot = nullptr;
        // A queued notification is withdrawn, so the item can never be popped after it is deleted.
        if (instance->waiting_list.contains(item))
            instance->waiting_list.remove(item);
        // From inside its own callback the item is only marked; the loop releases it afterwards.
        release_now = item != instance->current_item;
        if (!release_now)
            item->owner = nullptr;
    }
    // Deleted at once unless it is running; otherwise process_item deletes it later.
    if (release_now)
        delete item;
}

bool kiro_event_loop_is_subscribed(KiroEventLoop* instance, KiroEventLoopObject* object) {
    kiro_event_loop_check_owner(instance);
    return instance->tree.contains(object);
}

void kiro_event_loop_set_custom_event_callback(KiroEventLoop* instance,
                                               KiroEventLoopCustomCallback callback,
                                               void* context) {
    kiro_event_loop_check_owner(instance);
    kiro_check(callback != nullptr);
    bool pending;
    {
        KiroEventLoopCriticalSection critical;
        instance->custom.callback = callback;
        instance->custom.context = context;
        // Bits set before any handler existed are delivered now, by raising Custom.
        pending = instance->custom.events != 0;
    }
    if (pending)
        kiro_event_loop_notify_thread(instance->thread_id, KiroEventLoopFlagCustom);
}

// No owner check: callable from any thread or interrupt, and the bits accumulate until the handler
// swaps them out.
void kiro_event_loop_set_custom_event(KiroEventLoop* instance, uint32_t events) {
    kiro_check(instance != nullptr);
    {
        KiroEventLoopCriticalSection critical;
        instance->custom.events |= events;
    }
    kiro_event_loop_notify_thread(instance->thread_id, KiroEventLoopFlagCustom);
}

void kiro_event_loop_pend_callback(KiroEventLoop* instance, KiroEventLoopPendingCallback callback,
                                   void* context) {
    kiro_event_loop_check_owner(instance);
    kiro_check(callback != nullptr);
    auto* call =
        new KiroEventLoopPendingCall{.callback = callback, .context = context, .next = nullptr};
    if (instance->pending_queue.tail == nullptr) {
        instance->pending_queue.head = call;
    } else {
        instance->pending_queue.tail->next = call;
    }
    instance->pending_queue.tail = call;
    // The call runs on a later pass of the loop, never inside this function.
    kiro_event_loop_notify_thread(instance->thread_id, KiroEventLoopFlagPending);
}

// Objects call this when their state changes, also from interrupts. A direction with no subscriber
// is ignored, and any event other than In or Out is fatal.
void kiro_event_loop_link_notify(KiroEventLoopLink* link, KiroEventLoopEvent event) {
    kiro_assert(link != nullptr);
    KiroThreadId wake = nullptr;
    {
        KiroEventLoopCriticalSection critical;
        KiroEventLoopItem* item = *link_slot(link, event);
        if (item != nullptr)
            wake = enqueue_item(item);
    }
    if (wake != nullptr)
        kiro_event_loop_notify_thread(wake, KiroEventLoopFlagEvent);
}
