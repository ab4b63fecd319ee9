#pragma once
// The event loop's structures, shared by the loop and its timers. Nothing outside the two
// event-loop units includes this.
#include <cstdint>
#include <map>

#include "kiro/core/critical.h"
#include "kiro/core/event_loop.h"
#include "kiro/core/event_loop_timer.h"

// Links of an intrusive doubly linked list. Both are null while the element is in no list
// (a lone element in a list also has null links, so membership also checks the list's head).
template <typename T>
struct KiroEventLoopListLinks {
    T* prev;
    T* next;
};

// Intrusive list over the links member `Links` of T; zeroed means empty.
template <typename T, KiroEventLoopListLinks<T> T::*Links>
struct KiroEventLoopList {
    T* head;
    T* tail;

    bool empty() const { return head == nullptr; }

    bool contains(const T* element) const {
        return (element->*Links).prev != nullptr || (element->*Links).next != nullptr ||
               head == element;
    }

    // Inserts `element` after `position`; a null position means at the front.
    void insert_after(T* position, T* element) {
        T* next = position == nullptr ? head : (position->*Links).next;
        (element->*Links).prev = position;
        (element->*Links).next = next;
        if (position == nullptr) {
            head = element;
        } else {
            (position->*Links).next = element;
        }
        if (next == nullptr) {
            tail = element;
        } else {
            (next->*Links).prev = element;
        }
    }

    void push_back(T* element) { insert_after(tail, element); }

    void remove(T* element) {
        T* prev = (element->*Links).prev;
        T* next = (element->*Links).next;
        if (prev == nullptr) {
            head = next;
        } else {
            (prev->*Links).next = next;
        }
        if (next == nullptr) {
            tail = prev;
        } else {
            (next->*Links).prev = prev;
        }
        (element->*Links).prev = nullptr;
        (element->*Links).next = nullptr;
    }

    T* pop_front() {
        T* element = head;
        if (element != nullptr)
            remove(element);
        return element;
    }

    static T* previous(const T* element) { return (element->*Links).prev; }
};

struct KiroEventLoopItem {
    KiroEventLoop* owner;  // null: release the item once its running callback returns
    KiroEventLoopEvent event;
    KiroEventLoopObject* object;
    const KiroEventLoopContract* contract;
    KiroEventLoopEventCallback callback;
    void* callback_context;
    KiroEventLoopListLinks<KiroEventLoopItem> waiting;
};

typedef enum : uint8_t {
    KiroEventLoopTimerRequestNone = 0,
    KiroEventLoopTimerRequestStart = 1,
    KiroEventLoopTimerRequestStop = 2,
    KiroEventLoopTimerRequestFree = 3,
} KiroEventLoopTimerRequest;

struct KiroEventLoopTimer {
    KiroEventLoop* owner;
    KiroEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;       // the period in force, ticks
    uint32_t start_time;     // tick at which the current period began
    uint32_t next_interval;  // given by the last start request
    KiroEventLoopListLinks<KiroEventLoopTimer> active_links;
    KiroEventLoopListLinks<KiroEventLoopTimer> request_links;
    KiroEventLoopTimerRequest request;
    volatile bool active;
    bool periodic;
};

struct KiroEventLoopPendingCall {
    KiroEventLoopPendingCallback callback;
    void* context;
    KiroEventLoopPendingCall* next;
};

using KiroEventLoopWaitingList = KiroEventLoopList<KiroEventLoopItem, &KiroEventLoopItem::waiting>;
// Active timers, ascending by remaining time.
using KiroEventLoopTimerList =
    KiroEventLoopList<KiroEventLoopTimer, &KiroEventLoopTimer::active_links>;
// Timers with a request the loop has not applied yet, oldest request first.
using KiroEventLoopTimerQueue =
    KiroEventLoopList<KiroEventLoopTimer, &KiroEventLoopTimer::request_links>;

struct KiroEventLoop {
    KiroThreadId thread_id;
    volatile KiroEventLoopState state;
    KiroEventLoopItem* volatile current_item;
    std::map<KiroEventLoopObject*, KiroEventLoopItem*> tree;
    KiroEventLoopWaitingList waiting_list;
    KiroEventLoopTimerList timer_list;
    KiroEventLoopTimerQueue timer_queue;
    struct {
        KiroEventLoopPendingCall* head;
        KiroEventLoopPendingCall* tail;
    } pending_queue;
    struct {
        uint32_t events;
        KiroEventLoopCustomCallback callback;
        void* context;
    } custom;
};

// Holds the runtime's interrupt-safe critical section for one scope.
class KiroEventLoopCriticalSection {
public:
    KiroEventLoopCriticalSection() : info_(__kiro_critical_enter()) {}
    ~KiroEventLoopCriticalSection() { __kiro_critical_exit(info_); }
    KiroEventLoopCriticalSection(const KiroEventLoopCriticalSection&) = delete;
    KiroEventLoopCriticalSection& operator=(const KiroEventLoopCriticalSection&) = delete;

private:
    __KiroCriticalInfo info_;
};

// --- Shared between the loop and its timers ---------------------------------------------------
// Fatal unless the caller is the loop's own thread (not an interrupt).
void kiro_event_loop_check_owner(const KiroEventLoop* instance);
// Sets `flags` in notification word 2 of the loop's thread; safe from interrupts.
void kiro_event_loop_notify_thread(KiroThreadId thread_id, uint32_t flags);

// Applies every queued timer request, oldest first.
void kiro_event_loop_timer_process_requests(KiroEventLoop* instance);
// Fires at most the first timer of the list, when it is due.
void kiro_event_loop_timer_process_expired(KiroEventLoop* instance);
// Ticks until the first active timer is due; KiroWaitForever when none is active.
uint32_t kiro_event_loop_timer_get_wait_time(const KiroEventLoop* instance);
