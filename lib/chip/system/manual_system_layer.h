// A system layer whose clock moves only when told to: deterministic time for tests and fuzzing.
#pragma once

#include "chip/system/system_layer.h"
#include "chip/system/timer_queue.h"

namespace chip::System {

class ManualSystemLayer : public Layer {
public:
    static constexpr size_t kMaxTimers = 64;

    explicit ManualSystemLayer(Clock::Timestamp start = Clock::Timestamp{0}) : now_(start) {}

    Clock::Timestamp GetMonotonicTimestamp() const override { return now_; }
    CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback,
                          void* context) override;
    void CancelTimer(TimerCompleteCallback callback, void* context) override;
    // Pending, including a timer due now.
    bool IsTimerActive(TimerCompleteCallback callback, void* context) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* context) override;

    // Moves the clock forward, firing every timer that falls due on the way at its own expiry
    // time (the clock reads the timer's expiry while its callback runs).
    void AdvanceBy(Clock::Timeout delta) { AdvanceTo(now_ + delta); }
    void AdvanceTo(Clock::Timestamp target);
    // Fires timers due now (zero-delay work) without moving the clock.
    void RunDue() { AdvanceTo(now_); }
    size_t PendingTimerCount() const { return timers_.Count(); }

private:
    Clock::Timestamp now_;
    TimerQueue<kMaxTimers> timers_;
};

}  // namespace chip::System
