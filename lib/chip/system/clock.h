// Monotonic time for the stack, in milliseconds.
//
// `Timestamp` counts from an arbitrary origin (boot, or zero on a test clock) and never goes
// back. `Timeout` is a relative delay. Both are std::chrono durations so units cannot be mixed up.
#pragma once

#include <chrono>
#include <cstdint>

namespace chip::System::Clock {

using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Seconds32 = std::chrono::duration<uint32_t>;

using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

constexpr Timeout kZero{0};

class ClockBase {
public:
    virtual ~ClockBase() = default;
    virtual Timestamp GetMonotonicTimestamp() const = 0;
};

}  // namespace chip::System::Clock
