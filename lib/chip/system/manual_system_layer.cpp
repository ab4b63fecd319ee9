#include "chip/system/manual_system_layer.h"

namespace chip::System {

CHIP_ERROR ManualSystemLayer::StartTimer(Clock::Timeout delay, TimerCompleteCallback callback,
                                         void* context) {
    return timers_.Start(now_ + delay, callback, context);
}

void ManualSystemLayer::CancelTimer(TimerCompleteCallback callback, void* context) {
    timers_.Cancel(callback, context);
}

bool ManualSystemLayer::IsTimerActive(TimerCompleteCallback callback, void* context) const {
    return timers_.IsActive(callback, context);
}

void ManualSystemLayer::AdvanceTo(Clock::Timestamp target) {
    TimerList::Timer due;
    while (timers_.PopDue(target, due)) {
        if (due.expiry > now_) {
            now_ = due.expiry;
        }
        due.callback(this, due.context);
    }
    if (target > now_) {
        now_ = target;
    }
}

}  // namespace chip::System
