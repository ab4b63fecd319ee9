/*
 * Holds the platform clock and the pointer that SystemClock() reads, which tests may redirect.
 */
#include "chip/system/clock.h"

namespace chip::System::Clock::Internal {

ClockImpl gClockImpl;
ClockBase* gClockBase = &gClockImpl;

void SetSystemClockForTesting(ClockBase* clock) {
    gClockBase = clock != nullptr ? clock : &gClockImpl;
}

}  // namespace chip::System::Clock::Internal
