// A pool plus a sorted list: the pending timers of a system layer, keyed by (callback, context).
#pragma once

#include <cstddef>

#include "chip/system/timer_list.h"

namespace chip::System {

template <size_t N>
class TimerQueue {
public:
    // Adds the timer, or moves it when the pair is already pending. CHIP_ERROR_NO_MEMORY when
    // the pool is full (a timer that was pending stays cancelled).
    CHIP_ERROR Start(Layer& layer, Clock::Timestamp expiry, TimerCompleteCallback callback,
                     void* context) {
        VerifyOrReturnError(callback != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        Cancel(callback, context);
        TimerList::Node* node = mPool.Create(layer, expiry, callback, context);
        VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
        mList.Add(node);
        return CHIP_NO_ERROR;
    }
    void Cancel(TimerCompleteCallback callback, void* context) {
        mPool.Release(mList.Remove(callback, context));
    }
    bool IsPending(TimerCompleteCallback callback, void* context) const {
        return mList.Find(callback, context) != nullptr;
    }
    Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* context,
                                    Clock::Timestamp now) const {
        return mList.GetRemainingTime(callback, context, now);
    }
    // The earliest timer due at `now` (deadline not after it), unlinked; nullptr when none is.
    TimerList::Node* PopDue(Clock::Timestamp now) {
        return mList.PopIfEarlier(now + Clock::Milliseconds64(1));
    }
    // Releases a popped node and runs its callback.
    void Invoke(TimerList::Node* node) { mPool.Invoke(node); }
    bool NextExpiry(Clock::Timestamp& out) const {
        VerifyOrReturnValue(!mList.Empty(), false);
        out = mList.Earliest()->AwakenTime();
        return true;
    }
    size_t Count() const { return mPool.Allocated(); }

private:
    TimerPool<TimerList::Node, N> mPool;
    TimerList mList;
};

}  // namespace chip::System
