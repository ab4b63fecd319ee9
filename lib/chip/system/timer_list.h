// A fixed-size table of pending timers, shared by the system layer implementations.
#pragma once

#include <array>
#include <cstddef>

#include "chip/core/chip_error.h"
#include "chip/system/system_layer.h"

namespace chip::System {

class TimerList {
public:
    // Two per exchange (ack and response) for 16 exchanges, plus the other users.
    static constexpr size_t kMaxTimers = 64;

    struct Timer {
        Clock::Timestamp expiry{};
        TimerCompleteCallback callback = nullptr;
        void* context = nullptr;
        uint64_t sequence = 0;  // keeps timers with the same expiry in start order
    };

    // Adds or moves the (callback, context) timer.
    CHIP_ERROR Start(Clock::Timestamp expiry, TimerCompleteCallback callback, void* context);
    void Cancel(TimerCompleteCallback callback, void* context);
    bool IsActive(TimerCompleteCallback callback, void* context) const;

    // Removes and returns the earliest timer due at `now`; false when none is due.
    bool PopDue(Clock::Timestamp now, Timer& out);
    // Earliest expiry; false when the table is empty.
    bool NextExpiry(Clock::Timestamp& out) const;
    size_t Count() const;

private:
    Timer* Find(TimerCompleteCallback callback, void* context);
    const Timer* Earliest() const;

    std::array<Timer, kMaxTimers> timers_{};
    uint64_t next_sequence_ = 1;
};

}  // namespace chip::System
