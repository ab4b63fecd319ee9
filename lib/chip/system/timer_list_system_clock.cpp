/*
 * Gives TimerList a remaining-time query that takes the current time from the system clock's
 * monotonic timestamp.
 */
#include "chip/system/timer_list.h"

namespace chip::System {

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) const {
    return GetRemainingTime(onComplete, appState, Clock::SystemClock().GetMonotonicTimestamp());
}

}  // namespace chip::System
