#include "chip/system/timer_list.h"

namespace chip::System {

TimerList::Timer* TimerList::Find(TimerCompleteCallback callback, void* context) {
    for (Timer& timer : timers_) {
        if (timer.callback == callback && timer.context == context) {
            return &timer;
        }
    }
    return nullptr;
}

CHIP_ERROR TimerList::Start(Clock::Timestamp expiry, TimerCompleteCallback callback,
                            void* context) {
    VerifyOrReturnError(callback != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Timer* slot = Find(callback, context);
    if (slot == nullptr) {
        slot = Find(nullptr, nullptr);
    }
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
    *slot = Timer{expiry, callback, context, next_sequence_++};
    return CHIP_NO_ERROR;
}

void TimerList::Cancel(TimerCompleteCallback callback, void* context) {
    if (callback == nullptr) {
        return;
    }
    if (Timer* timer = Find(callback, context)) {
        *timer = Timer{};
    }
}

bool TimerList::IsActive(TimerCompleteCallback callback, void* context) const {
    return callback != nullptr && const_cast<TimerList*>(this)->Find(callback, context) != nullptr;
}

const TimerList::Timer* TimerList::Earliest() const {
    const Timer* best = nullptr;
    for (const Timer& timer : timers_) {
        if (timer.callback == nullptr) {
            continue;
        }
        if (best == nullptr || timer.expiry < best->expiry ||
            (timer.expiry == best->expiry && timer.sequence < best->sequence)) {
            best = &timer;
        }
    }
    return best;
}

bool TimerList::PopDue(Clock::Timestamp now, Timer& out) {
    const Timer* earliest = Earliest();
    if (earliest == nullptr || earliest->expiry > now) {
        return false;
    }
    out = *earliest;
    *const_cast<Timer*>(earliest) = Timer{};
    return true;
}

bool TimerList::NextExpiry(Clock::Timestamp& out) const {
    const Timer* earliest = Earliest();
    if (earliest == nullptr) {
        return false;
    }
    out = earliest->expiry;
    return true;
}

size_t TimerList::Count() const {
    size_t count = 0;
    for (const Timer& timer : timers_) {
        count += timer.callback != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace chip::System
