/*
 * Runs timers on a clock held in now_, which moves only inside AdvanceTo. Every other call reads
 * or edits the timer queue against that clock.
 */
#include "chip/system/manual_system_layer.h"

namespace chip::System {

CHIP_ERROR ManualSystemLayer::StartTimer(Clock::Timeout delay, TimerCompleteCallback callback,
                                         void* context) {
    return timers_.Start(*this, now_ + delay, callback, context);
}

void ManualSystemLayer::CancelTimer(TimerCompleteCallback callback, void* context) {
    timers_.Cancel(callback, context);
}

bool ManualSystemLayer::IsTimerActive(TimerCompleteCallback callback, void* context) {
    return timers_.IsPending(callback, context);
}

Clock::Timeout ManualSystemLayer::GetRemainingTime(TimerCompleteCallback callback, void* context) {
    return timers_.GetRemainingTime(callback, context, now_);
}

void ManualSystemLayer::AdvanceTo(Clock::Timestamp target) {
    while (TimerList::Node* due = timers_.PopDue(target)) {
        // The clock never moves back. With now_ at 100 and only a timer at 150 due, AdvanceTo(200)
        // runs that timer with the clock at 150 and then leaves the clock at 200.
        if (due->AwakenTime() > now_) {
            now_ = due->AwakenTime();
        }
        timers_.Invoke(due);
    }
    if (target > now_) {
        now_ = target;
    }
}

}  // namespace chip::System
