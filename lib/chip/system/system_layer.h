// The stack's deferred work: one-shot timers and work scheduled on the stack's thread.
//
// A timer is identified by its (callback, context) pair: starting a timer that is already pending
// moves it to the new expiry; CancelTimer of a pair that is not pending does nothing. Callbacks
// run on the thread that drives the layer (the Matter event loop in the firmware, the poll loop on
// a host, the test itself with `ManualSystemLayer`), never from inside StartTimer or CancelTimer.
// A callback may start or cancel timers, including its own.
//
// Implementations:
//  - `ManualSystemLayer` (chip/system/manual_system_layer.h): a clock that moves only when the
//    owner calls AdvanceBy/AdvanceTo; due timers fire in expiry order. For tests and fuzzing.
//  - `HostSystemLayer` (chip/host/host_system_layer.h, library k40_chip_host): real monotonic
//    time and a poll loop over sockets.
//  - the firmware's layer over its event loop, built from `TimerPool` and `TimerList`
//    (chip/system/timer_list.h) and reached through `chip::DeviceLayer::SystemLayer()`.
#pragma once

#include "chip/core/chip_error.h"
#include "chip/system/clock.h"

namespace chip::System {

class Layer;

using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

class Layer {
public:
    Layer() = default;
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    virtual CHIP_ERROR Init() { return CHIP_NO_ERROR; }
    virtual void Shutdown() {}
    virtual bool IsInitialized() const { return true; }

    // Fires `callback(this, context)` once, `delay` from now. CHIP_ERROR_NO_MEMORY when the
    // implementation's timer pool is full.
    virtual CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback,
                                  void* context) = 0;
    // Restarts the timer with `delay` only when less than `delay` is left (a timer that is not
    // pending has nothing left). A zero delay is CHIP_ERROR_INVALID_ARGUMENT.
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback,
                                     void* context) {
        VerifyOrReturnError(delay != Clock::kZero, CHIP_ERROR_INVALID_ARGUMENT);
        if (GetRemainingTime(callback, context) < delay) {
            return StartTimer(delay, callback, context);
        }
        return CHIP_NO_ERROR;
    }
    virtual bool IsTimerActive(TimerCompleteCallback callback, void* context) {
        return GetRemainingTime(callback, context) > Clock::kZero;
    }
    // Time left until the timer fires; zero when it is not pending (or due now).
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* context) = 0;
    virtual void CancelTimer(TimerCompleteCallback callback, void* context) = 0;
    // Runs `callback` on the layer's thread as soon as possible.
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* context) {
        return StartTimer(Clock::kZero, callback, context);
    }

    // The time the layer's timers run on (a layer over the device clock returns
    // `Clock::SystemClock().GetMonotonicTimestamp()`).
    virtual Clock::Timestamp GetMonotonicTimestamp() const = 0;
};

// Interface name used by the rest of the stack's documentation.
using TimerLayer = Layer;

}  // namespace chip::System
