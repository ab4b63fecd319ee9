/*
 * Provides the device clock from the FreeRTOS tick count. A 64-bit tick value is built from the
 * overflow count and the tick count, then converted to microseconds or milliseconds using the
 * kernel's tick frequency. Real time is kept as a boot-time offset added to that monotonic value.
 */
#include "system_time_support.h"

#include "FreeRTOS.h"
#include "chip/system/clock.h"
#include "kiro/core/kernel.h"
#include "platform/cmsis_core.h"
#include "task.h"

namespace chip::System::Clock {
namespace {

constexpr uint64_t kMatterEpochUnixMicroseconds = 946684800000000ULL;

// Real time at boot in microseconds; 0 while real time is unknown.
uint64_t sBootTimeUS = 0;
BaseType_t sNumOfOverflows = 0;

}  // namespace

uint64_t get_ticks_since_boot() {
    // A nonzero IPSR means an exception handler is running, where only the FromISR tick read may
    // be used. The overflow count cached by the last task-context call supplies the high word.
    if (__get_IPSR() != 0) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(sNumOfOverflows)) << 32) |
               xTaskGetTickCountFromISR();
    }
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    sNumOfOverflows = now.xOverflowCount;
    return (static_cast<uint64_t>(static_cast<uint32_t>(now.xOverflowCount)) << 32) |
           now.xTimeOnEntering;
}

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    // Multiplying before dividing keeps sub-tick precision: at 1000 Hz, 2500 ticks give 2,500,000
    // µs.
    return Microseconds64(get_ticks_since_boot() * 1000000ULL / kiro_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(get_ticks_since_boot() * 1000ULL / kiro_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    VerifyOrReturnError(sBootTimeUS != 0, CHIP_ERROR_REAL_TIME_NOT_SYNCED);
    aCurTime = Milliseconds64((GetMonotonicMicroseconds64().count() + sBootTimeUS) / 1000);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const uint64_t monotonic = GetMonotonicMicroseconds64().count();
    // The offset is the new time minus uptime: setting 1,000,000,000 µs at 5,000,000 µs of uptime
    // gives 995,000,000. A time below uptime clamps to 0, which then reads as unsynced.
    sBootTimeUS = aNewCurTime.count() > monotonic ? aNewCurTime.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() {
    return SystemClock().SetClock_RealTime(Microseconds64(kMatterEpochUnixMicroseconds));
}

}  // namespace chip::System::Clock
