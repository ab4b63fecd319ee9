// Building blocks of a system layer: timer nodes from a fixed pool, kept in a list sorted by
// deadline (earliest first; equal deadlines stay in start order).
#pragma once

#include <cstddef>

#include "chip/support/pool.h"
#include "chip/system/system_layer.h"

#ifndef CHIP_SYSTEM_CONFIG_NUM_TIMERS
#define CHIP_SYSTEM_CONFIG_NUM_TIMERS 32
#endif

namespace chip::System {

class TimerData {
public:
    class Callback {
    public:
        Callback(Layer& systemLayer, TimerCompleteCallback onComplete, void* appState)
            : mSystemLayer(&systemLayer), mOnComplete(onComplete), mAppState(appState) {}
        void Invoke() const {
            if (mOnComplete != nullptr) {
                mOnComplete(mSystemLayer, mAppState);
            }
        }
        TimerCompleteCallback GetOnComplete() const { return mOnComplete; }
        void* GetAppState() const { return mAppState; }
        Layer* GetSystemLayer() const { return mSystemLayer; }

    private:
        Layer* mSystemLayer;
        TimerCompleteCallback mOnComplete;
        void* mAppState;
    };

    TimerData(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
              void* appState)
        : mAwakenTime(awakenTime), mCallback(systemLayer, onComplete, appState) {}

    const Callback& GetCallback() const { return mCallback; }
    Clock::Timestamp AwakenTime() const { return mAwakenTime; }

private:
    Clock::Timestamp mAwakenTime;
    Callback mCallback;
};

class TimerList {
public:
    class Node : public TimerData {
    public:
        Node(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
             void* appState)
            : TimerData(systemLayer, awakenTime, onComplete, appState) {}
        Node* mNextTimer = nullptr;
    };

    TimerList() = default;

    // Inserts `timer` after every node with the same or an earlier deadline; returns the
    // earliest node.
    Node* Add(Node* timer);
    // Unlinks `timer` if present; returns the earliest node.
    Node* Remove(Node* remove);
    // Unlinks the node of (onComplete, appState); returns it or nullptr.
    Node* Remove(TimerCompleteCallback onComplete, void* appState);
    Node* PopEarliest();
    // Pops the earliest node if its deadline is before `t`.
    Node* PopIfEarlier(Clock::Timestamp t);
    Node* Earliest() const { return mEarliestTimer; }
    // Moves every node with a deadline before `t` into the returned list.
    TimerList ExtractEarlier(Clock::Timestamp t);
    bool Empty() const { return mEarliestTimer == nullptr; }
    void Clear() { mEarliestTimer = nullptr; }

    Node* Find(TimerCompleteCallback onComplete, void* appState) const;
    // Time from `now` until the node of (onComplete, appState) is due; zero when it is absent or
    // already due.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState,
                                    Clock::Timestamp now) const;
    // As above, measured on the device clock.
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const;

private:
    Node* mEarliestTimer = nullptr;
};

template <typename T = TimerList::Node, size_t N = CHIP_SYSTEM_CONFIG_NUM_TIMERS>
class TimerPool {
public:
    // nullptr when the pool is exhausted.
    T* Create(Layer& systemLayer, Clock::Timestamp awakenTime, TimerCompleteCallback onComplete,
              void* appState) {
        return mTimerPool.CreateObject(systemLayer, awakenTime, onComplete, appState);
    }
    void Release(T* timer) { mTimerPool.ReleaseObject(timer); }
    void ReleaseAll() { mTimerPool.ReleaseAll(); }
    // Returns the node to the pool, then runs its callback (which may therefore reuse the node).
    void Invoke(T* timer) {
        const typename T::Callback callback = timer->GetCallback();
        Release(timer);
        callback.Invoke();
    }
    size_t Allocated() const { return mTimerPool.Allocated(); }
    bool Exhausted() const { return mTimerPool.Exhausted(); }

private:
    ObjectPool<T, N> mTimerPool;
};

}  // namespace chip::System
