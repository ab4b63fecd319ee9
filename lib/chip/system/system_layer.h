// The stack's view of time and deferred work: a clock plus one-shot timers.
//
// A timer is identified by its (callback, context) pair, as in the Matter SDK: starting a timer
// that is already pending moves it to the new expiry; CancelTimer of a pair that is not pending
// does nothing. Callbacks run on the thread that drives the layer (the Matter event loop in the
// firmware, the poll loop on a host, the test itself with `ManualSystemLayer`), never from inside
// StartTimer or CancelTimer. A callback may start or cancel timers, including its own.
//
// Implementations:
//  - `ManualSystemLayer` (chip/system/manual_system_layer.h): a clock that moves only when the
//    owner calls AdvanceBy/AdvanceTo; due timers fire in expiry order. For tests and fuzzing.
//  - `HostSystemLayer` (chip/host/host_system_layer.h, library k40_chip_host): real monotonic
//    time and a poll loop over sockets.
//  - the firmware's event loop (later, in the Matter glue).
#pragma once

#include "chip/core/chip_error.h"
#include "chip/system/clock.h"

namespace chip::System {

class Layer;

using TimerCompleteCallback = void (*)(Layer* layer, void* context);

class Layer : public Clock::ClockBase {
public:
    // Fires `callback(this, context)` once, `delay` from now. CHIP_ERROR_NO_MEMORY when the
    // implementation's fixed timer table is full.
    virtual CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback,
                                  void* context) = 0;
    virtual void CancelTimer(TimerCompleteCallback callback, void* context) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback callback, void* context) const = 0;

    // Runs `callback` on the layer's thread as soon as possible (a zero-delay timer).
    CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* context) {
        return StartTimer(Clock::kZero, callback, context);
    }
};

// Interface name used by the rest of the stack's documentation.
using TimerLayer = Layer;

}  // namespace chip::System
