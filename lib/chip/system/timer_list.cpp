/*
 * Keeps timer nodes in a singly linked list sorted by deadline and headed by mEarliestTimer. The
 * list owns no memory, so callers supply nodes and release the ones they unlink. Insertion walks
 * to the first later deadline. Removal and lookup match either a node pointer or a (callback,
 * context) pair. ExtractEarlier splits off the due prefix in one pass.
 */
#include "chip/system/timer_list.h"

namespace chip::System {

TimerList::Node* TimerList::Add(Node* timer) {
    Node** link = &mEarliestTimer;
    // Using <= places a new node after any equal deadlines, which keeps start order. Walking a
    // pointer to the link handles the head without a special case.
    while (*link != nullptr && (*link)->AwakenTime() <= timer->AwakenTime()) {
        link = &(*link)->mNextTimer;
    }
    timer->mNextTimer = *link;
    *link = timer;
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(Node* remove) {
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        if (*link == remove) {
            *link = remove->mNextTimer;
            remove->mNextTimer = nullptr;
            break;
        }
    }
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(TimerCompleteCallback onComplete, void* appState) {
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        Node* node = *link;
        // Only the first matching node is unlinked.
        if (node->GetCallback().GetOnComplete() == onComplete &&
            node->GetCallback().GetAppState() == appState) {
            *link = node->mNextTimer;
            node->mNextTimer = nullptr;
            return node;
        }
    }
    return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
    Node* earliest = mEarliestTimer;
    if (earliest != nullptr) {
        mEarliestTimer = earliest->mNextTimer;
        earliest->mNextTimer = nullptr;
    }
    return earliest;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
    // A deadline equal to t is not earlier, so that node stays in the list.
    if (mEarliestTimer == nullptr || mEarliestTimer->AwakenTime() >= t) {
        return nullptr;
    }
    return PopEarliest();
}

TimerList TimerList::ExtractEarlier(Clock::Timestamp t) {
    TimerList out;
    // Appending through a tail link keeps due nodes in deadline order. With deadlines 10, 20 and
    // 30 and t of 25, out holds 10 and 20, and this list keeps 30.
    Node** tail = &out.mEarliestTimer;
    while (mEarliestTimer != nullptr && mEarliestTimer->AwakenTime() < t) {
        *tail = mEarliestTimer;
        mEarliestTimer = mEarliestTimer->mNextTimer;
        tail = &(*tail)->mNextTimer;
    }
    *tail = nullptr;
    return out;
}

TimerList::Node* TimerList::Find(TimerCompleteCallback onComplete, void* appState) const {
    for (Node* node = mEarliestTimer; node != nullptr; node = node->mNextTimer) {
        if (node->GetCallback().GetOnComplete() == onComplete &&
            node->GetCallback().GetAppState() == appState) {
            return node;
        }
    }
    return nullptr;
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback onComplete, void* appState,
                                           Clock::Timestamp now) const {
    const Node* node = Find(onComplete, appState);
    if (node == nullptr || node->AwakenTime() <= now) {
        return Clock::kZero;
    }
    return std::chrono::duration_cast<Clock::Timeout>(node->AwakenTime() - now);
}

}  // namespace chip::System
