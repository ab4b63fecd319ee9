// The stack's timers on the Matter thread: nodes from a pool of 32 in a list sorted by deadline.
// The platform manager's loop wakes for the earliest one (StartPlatformTimer) and runs the due
// ones (HandlePlatformTimer). Every entry point is called on the Matter thread or under the stack
// lock.
#pragma once

#include "chip/support/object_life_cycle.h"
#include "chip/system/system_layer.h"
#include "chip/system/timer_list.h"

namespace chip::System {

class LayerImplKiro : public Layer {
public:
    static LayerImplKiro& Instance();

    ~LayerImplKiro() override = default;
    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override;
    CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete,
                          void* appState) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete,
                             void* appState) override;
    bool IsTimerActive(TimerCompleteCallback onComplete, void* appState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback onComplete, void* appState) override;
    void CancelTimer(TimerCompleteCallback onComplete, void* appState) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback onComplete, void* appState) override;
    Clock::Timestamp GetMonotonicTimestamp() const override;

    // Runs the timers due now (at most one pool's worth); timers that these callbacks start wait
    // for the next pass. Re-arms the platform timer for what remains.
    CHIP_ERROR HandlePlatformTimer();
    CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

private:
    TimerPool<TimerList::Node> mTimerPool;
    TimerList mTimerList;
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

}  // namespace chip::System
