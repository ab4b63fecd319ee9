/*
 * Timers are stored as deferred requests. Start, stop and free only record a request on the timer,
 * queue it on the loop and wake the loop's thread with the timer flag. The loop later drains that
 * queue with kiro_event_loop_timer_process_requests, which moves timers into or out of the active
 * list, kept sorted by remaining time. kiro_event_loop_timer_process_expired fires at most the
 * head of that list. kiro_event_loop_timer_get_wait_time tells the loop how long it may sleep.
 * Timers are shared only through the loop's timer_list and timer_queue, which are touched only on
 * the owner thread.
 */
#include "kiro/core/event_loop_timer.h"

#include "kiro/core/check.h"
#include "kiro/core/event_loop_internal.h"
#include "kiro/core/kernel.h"

namespace {

// Tick arithmetic is unsigned 32-bit, so the wrap of the tick counter does not disturb timers.
uint32_t remaining_time(const KiroEventLoopTimer* timer, uint32_t now) {
    // Example: start_time 0xFFFFFFF0 and now 0x10 give elapsed 0x20, so a tick wrap between start
    // and now is harmless.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Keeps the list ascending by remaining time; equal times fire in the order they were scheduled.
void schedule(KiroEventLoop* loop, KiroEventLoopTimer* timer) {
    const uint32_t now = kiro_get_tick();
    const uint32_t remaining = remaining_time(timer, now);
    KiroEventLoopTimer* position = loop->timer_list.tail;
    // Walks back from the tail and stops at the first timer due no later than this one; a null
    // position inserts at the front.
    while (position != nullptr && remaining_time(position, now) > remaining) {
        position = KiroEventLoopTimerList::previous(position);
    }
    loop->timer_list.insert_after(position, timer);
}

// A newer request replaces a pending one; nothing may follow a Free request.
void enqueue_request(KiroEventLoopTimer* timer, KiroEventLoopTimerRequest request) {
    kiro_check(timer != nullptr);
    KiroEventLoop* loop = timer->owner;
    kiro_event_loop_check_owner(loop);
    kiro_check(timer->request != KiroEventLoopTimerRequestFree);
    // A queued timer is removed first, so it sits in the queue once and moves to the back with its
    // newest request.
    if (timer->request != KiroEventLoopTimerRequestNone)
        loop->timer_queue.remove(timer);
    timer->request = request;
    loop->timer_queue.push_back(timer);
    kiro_event_loop_notify_thread(loop->thread_id, KiroEventLoopFlagTimer);
}

void apply_request(KiroEventLoop* loop, KiroEventLoopTimer* timer) {
    // Leaving the active list first lets a restart re-sort the timer and keeps stop or free from
    // leaving stale links.
    if (timer->active)
        loop->timer_list.remove(timer);
    switch (timer->request) {
        case KiroEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = kiro_get_tick();
            timer->request = KiroEventLoopTimerRequestNone;
            schedule(loop, timer);
            break;
        case KiroEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = KiroEventLoopTimerRequestNone;
            break;
        case KiroEventLoopTimerRequestFree:
            // pop_front has already unlinked the timer from the queue and the line above from the
            // active list, so no list points at it.
            delete timer;
            break;
        default:
            kiro_crash();
    }
}

}  // namespace

KiroEventLoopTimer* kiro_event_loop_timer_alloc(KiroEventLoop* instance,
                                                KiroEventLoopTimerCallback callback,
                                                KiroEventLoopTimerType type, void* context) {
    kiro_event_loop_check_owner(instance);
    kiro_check(callback != nullptr);
    kiro_check(type <= KiroEventLoopTimerTypePeriodic);
    // Value-initialised, so the request is None, the timer is inactive and all links are null
    // until the first start.
    auto* timer = new KiroEventLoopTimer();
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KiroEventLoopTimerTypePeriodic;
    return timer;
}

void kiro_event_loop_timer_start(KiroEventLoopTimer* timer, uint32_t interval) {
    kiro_check(timer != nullptr);
    // Rescheduling a periodic timer divides by its interval.
    kiro_check(!timer->periodic || interval != 0);
    timer->next_interval = interval;
    enqueue_request(timer, KiroEventLoopTimerRequestStart);
}

void kiro_event_loop_timer_stop(KiroEventLoopTimer* timer) {
    enqueue_request(timer, KiroEventLoopTimerRequestStop);
}

void kiro_event_loop_timer_free(KiroEventLoopTimer* timer) {
    enqueue_request(timer, KiroEventLoopTimerRequestFree);
}

bool kiro_event_loop_timer_is_running(const KiroEventLoopTimer* timer) {
    kiro_check(timer != nullptr);
    return timer->active;
}

void kiro_event_loop_timer_process_requests(KiroEventLoop* instance) {
    while (KiroEventLoopTimer* timer = instance->timer_queue.pop_front()) {
        apply_request(instance, timer);
    }
}

void kiro_event_loop_timer_process_expired(KiroEventLoop* instance) {
    KiroEventLoopTimer* timer = instance->timer_list.head;
    if (timer == nullptr)
        return;
    const uint32_t elapsed = kiro_get_tick() - timer->start_time;
    // With interval 0 a once timer is due on the first pass after its start.
    if (elapsed < timer->interval)
        return;
    // A timer stopped or freed in this pass does not fire; the loop applies the request next.
    if (timer->request == KiroEventLoopTimerRequestStop ||
        timer->request == KiroEventLoopTimerRequestFree) {
        return;
    }

    instance->timer_list.remove(timer);
    // Example: interval 10, start_time 100, now 135 gives 35 / 10 = 3 whole periods, so start_time
    // becomes 130 and the next firing is at 140.
    if (timer->periodic) {
        // Stay on the grid of the first start and skip the periods that were missed.
        timer->start_time += timer->interval * (elapsed / timer->interval);
        schedule(instance, timer);
    } else {
        timer->active = false;
    }
    // The timer is already rescheduled or marked inactive, so the callback may stop or restart it;
    // that request is applied on a later pass.
    timer->callback(timer->context);
}

uint32_t kiro_event_loop_timer_get_wait_time(const KiroEventLoop* instance) {
    const KiroEventLoopTimer* first = instance->timer_list.head;
    return first == nullptr ? KiroWaitForever : remaining_time(first, kiro_get_tick());
}
