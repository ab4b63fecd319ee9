// Time for the stack. `Timestamp` counts monotonic milliseconds from an arbitrary origin (boot, or
// zero on a test clock) and never goes back; `Timeout` is a relative delay. All are
// std::chrono durations so units cannot be mixed up.
//
// `SystemClock()` is the device's clock: a `ClockImpl` whose member functions the platform
// defines (the firmware on its tick counter, a host on CLOCK_MONOTONIC). Real time is kept in
// microseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

#include "chip/core/chip_error.h"

namespace chip::System::Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds16 = std::chrono::duration<uint16_t>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Seconds64 = std::chrono::duration<uint64_t>;

using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

constexpr Timeout kZero{0};

class ClockBase {
public:
    virtual ~ClockBase() = default;

    Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }

    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    // Real time; CHIP_ERROR_REAL_TIME_NOT_SYNCED while it is unknown, or
    // CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE where the platform has no microsecond real time.
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
};

// The platform's clock; its member functions are defined by the platform library.
class ClockImpl : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

namespace Internal {
extern ClockImpl gClockImpl;
extern ClockBase* gClockBase;
// Replaces the clock (tests); nullptr restores the platform clock.
void SetSystemClockForTesting(ClockBase* clock);
}  // namespace Internal

inline ClockBase& SystemClock() {
    return *Internal::gClockBase;
}

}  // namespace chip::System::Clock
