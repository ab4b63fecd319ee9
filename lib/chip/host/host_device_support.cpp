// The host's clock, log back-end and entropy source.
#include <sys/random.h>
#include <time.h>

#include <cstdio>
#include <mutex>

#include "chip/crypto/random.h"
#include "chip/device_layer/device_layer.h"
#include "chip/support/logging.h"
#include "chip/system/clock.h"

namespace chip {

namespace System::Clock {
namespace {
// Set by SetClock_RealTime: real time = monotonic + offset. Zero: follow the host's clock.
uint64_t gRealTimeOffsetUs = 0;

// Combines seconds and nanoseconds into whole microseconds and drops the sub-microsecond rest:
// tv_sec 2 with tv_nsec 500999 gives 2000000 + 500 = 2000500.
uint64_t ReadClockUs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}
}  // namespace

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    return Microseconds64(ReadClockUs(CLOCK_MONOTONIC));
}
// Uses the same microsecond reading, so milliseconds are truncated, not rounded.
Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(ReadClockUs(CLOCK_MONOTONIC) / 1000u);
}
// With no offset set, real time is the host's own clock. Once an offset is set, real time is the
// monotonic reading plus the offset, so later changes to the host clock do not move it.
CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& aCurTime) {
    aCurTime =
        Microseconds64(gRealTimeOffsetUs != 0 ? ReadClockUs(CLOCK_MONOTONIC) + gRealTimeOffsetUs
                                              : ReadClockUs(CLOCK_REALTIME));
    return CHIP_NO_ERROR;
}
CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    Microseconds64 us{};
    ReturnErrorOnFailure(GetClock_RealTime(us));
    aCurTime = std::chrono::duration_cast<Milliseconds64>(us);
    return CHIP_NO_ERROR;
}
// Stores how far the requested time is ahead of the monotonic clock: a new time of 100000000 µs at
// monotonic 40000000 gives offset 60000000, and one second later the real-time read returns
// 101000000. A time that is not ahead of the monotonic reading stores zero, which goes back to the
// host's clock.
CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const uint64_t monotonic = ReadClockUs(CLOCK_MONOTONIC);
    gRealTimeOffsetUs = aNewCurTime.count() > monotonic ? aNewCurTime.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}
}  // namespace System::Clock

namespace Logging::Platform {
// Writes one stderr line per call as "[seconds.millis][letter][module] " followed by the message.
// Category indexes the five-letter table (0 to 4), and anything higher prints '?'. The mutex keeps
// the prefix, message and newline of concurrent calls together.
void LogV(const char* module, uint8_t category, const char* format, va_list args) {
    static std::mutex lock;
    static constexpr char kCategoryLetters[] = "-EPDA";
    const char letter = category < sizeof(kCategoryLetters) - 1 ? kCategoryLetters[category] : '?';
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "[%ld.%03ld][%c][%s] ", static_cast<long>(now.tv_sec),
                 now.tv_nsec / 1000000, letter, module);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
}  // namespace Logging::Platform

namespace DeviceLayer::Internal {
namespace {
// Reports success (0) only when getrandom filled every requested byte; a short read or an error
// gives -1.
int HostEntropy(void*, uint8_t* out, size_t length) {
    return getrandom(out, length, 0) == static_cast<ssize_t>(length) ? 0 : -1;
}
}  // namespace

// Seeds the DRBG with host entropy once; later calls return no error without seeding again.
CHIP_ERROR InitEntropy() {
    if (Crypto::DRBG_IsInitialized()) {
        return CHIP_NO_ERROR;
    }
    return Crypto::DRBG_Init(HostEntropy, nullptr);
}
}  // namespace DeviceLayer::Internal

}  // namespace chip
