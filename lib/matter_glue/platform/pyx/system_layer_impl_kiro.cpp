/*
 * Implements the stack's system layer as one static instance. Timers are pool nodes kept in a
 * deadline-ordered list, and the platform manager's timer is armed for the earliest one.
 * StartTimer, CancelTimer and related calls edit the list on the Matter thread.
 * HandlePlatformTimer is driven by the platform timer: it pops and runs the due nodes, then
 * re-arms for the next one. ScheduleWork instead posts a pool node straight to the platform
 * manager's queue. Starting, scheduling and handling timers require the layer to be initialized,
 * while cancelling on an uninitialized layer does nothing.
 */
#include "system_layer_impl_kiro.h"

#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/platform_manager.h"

namespace chip::System {
namespace {

LayerImplKiro gSystemLayer;

// Timers with less than a millisecond left count as due.
constexpr Clock::Timeout kExpiryMargin{1};

// Counts the run of nodes, from the earliest, whose wake time is strictly before expiry. For
// example, wakes at now+0, now+0 and now+7 with expiry now+1 give 2. The walk stops at the first
// later node, so it depends on the list being ordered.
size_t CountDue(const TimerList& list, Clock::Timestamp expiry) {
    size_t due = 0;
    for (const TimerList::Node* node = list.Earliest();
         node != nullptr && node->AwakenTime() < expiry; node = node->mNextTimer) {
        ++due;
    }
    return due;
}

}  // namespace

LayerImplKiro& LayerImplKiro::Instance() {
    return gSystemLayer;
}

CHIP_ERROR LayerImplKiro::Init() {
    // SetInitializing fails unless the state allows it, so a second Init without Shutdown returns
    // CHIP_ERROR_INCORRECT_STATE.
    VerifyOrReturnError(mLayerState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
    mLayerState.SetInitialized();
    return CHIP_NO_ERROR;
}

void LayerImplKiro::Shutdown() {
    if (mLayerState.SetShuttingDown()) {
        mLayerState.SetShutdown();
        mLayerState.Reset();
    }
}

bool LayerImplKiro::IsInitialized() const {
    return mLayerState.IsInitialized();
}

Clock::Timestamp LayerImplKiro::GetMonotonicTimestamp() const {
    return Clock::SystemClock().GetMonotonicTimestamp();
}

CHIP_ERROR LayerImplKiro::StartTimer(Clock::Timeout delay, TimerCompleteCallback onComplete,
                                     void* appState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // Cancelling first keeps at most one pending timer per callback and appState pair. Restarting
    // a timer therefore replaces its deadline instead of adding a second entry.
    CancelTimer(onComplete, appState);
    TimerList::Node* timer =
        mTimerPool.Create(*this, GetMonotonicTimestamp() + delay, onComplete, appState);
    VerifyOrReturnError(timer != nullptr, CHIP_ERROR_NO_MEMORY);
    // The platform timer is re-armed only when Add hands back the new node, and never from inside
    // a callback, because HandlePlatformTimer re-arms for the earliest remaining timer after its
    // loop.
    if (mTimerList.Add(timer) == timer && !mHandlingTimerComplete) {
        return StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplKiro::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback onComplete,
                                        void* appState) {
    assertChipStackLockedByCurrentThread();
    // A zero delay is rejected. Otherwise the timer is restarted only when it would end sooner
    // than delay, so this never shortens it: with 500 ms left, 200 ms changes nothing and 800 ms
    // restarts it at 800 ms from now.
    VerifyOrReturnError(delay != Clock::kZero, CHIP_ERROR_INVALID_ARGUMENT);
    if (GetRemainingTime(onComplete, appState) < delay) {
        return StartTimer(delay, onComplete, appState);
    }
    return CHIP_NO_ERROR;
}

bool LayerImplKiro::IsTimerActive(TimerCompleteCallback onComplete, void* appState) {
    // A timer counts as active only when its remaining time is strictly positive.
    return GetRemainingTime(onComplete, appState) > Clock::kZero;
}

Clock::Timeout LayerImplKiro::GetRemainingTime(TimerCompleteCallback onComplete, void* appState) {
    return mTimerList.GetRemainingTime(onComplete, appState, GetMonotonicTimestamp());
}

void LayerImplKiro::CancelTimer(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    if (!mLayerState.IsInitialized()) {
        return;
    }
    TimerList::Node* timer = mTimerList.Remove(onComplete, appState);
    if (timer != nullptr) {
        mTimerPool.Release(timer);
    }
}

CHIP_ERROR LayerImplKiro::ScheduleWork(TimerCompleteCallback onComplete, void* appState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // The node gets the current time but is never added to the timer list. It runs from the
    // platform manager's queue and is released here if posting fails.
    TimerList::Node* work = mTimerPool.Create(*this, GetMonotonicTimestamp(), onComplete, appState);
    VerifyOrReturnError(work != nullptr, CHIP_ERROR_NO_MEMORY);
    const CHIP_ERROR err =
        DeviceLayer::PlatformMgr().ScheduleLambda([this, work] { mTimerPool.Invoke(work); });
    if (err != CHIP_NO_ERROR) {
        mTimerPool.Release(work);
    }
    return err;
}

CHIP_ERROR LayerImplKiro::HandlePlatformTimer() {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // Timers that fall within the margin of now run in this pass instead of causing a near-zero
    // re-arm.
    const Clock::Timestamp expiry = GetMonotonicTimestamp() + kExpiryMargin;
    // Timers a callback starts are added behind every timer due now, so running only the timers
    // counted here leaves them for the next pass.
    size_t due = CountDue(mTimerList, expiry);
    for (; due > 0; --due) {
        TimerList::Node* timer = mTimerList.PopIfEarlier(expiry);
        // PopIfEarlier can still return null, for example when a callback cancelled a timer
        // counted as due, so the loop stops early.
        if (timer == nullptr) {
            break;
        }
        // While set, StartTimer calls made from these callbacks do not arm the platform timer; the
        // single re-arm below covers them.
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(timer);
        mHandlingTimerComplete = false;
    }
    const TimerList::Node* next = mTimerList.Earliest();
    if (next == nullptr) {
        return CHIP_NO_ERROR;
    }
    const Clock::Timestamp now = GetMonotonicTimestamp();
    // If the earliest timer is already due, for example one a callback started with zero delay,
    // remaining is clamped to zero so the platform timer fires at once and the next pass runs it.
    const Clock::Timeout remaining =
        next->AwakenTime() > now
            ? std::chrono::duration_cast<Clock::Timeout>(next->AwakenTime() - now)
            : Clock::kZero;
    return StartPlatformTimer(remaining);
}

CHIP_ERROR LayerImplKiro::StartPlatformTimer(Clock::Timeout delay) {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return DeviceLayer::PlatformMgr().StartChipTimer(delay);
}

}  // namespace chip::System

namespace chip::DeviceLayer {
// The device layer reaches the system layer through this accessor, which returns the static
// instance.
System::Layer& SystemLayerImpl() {
    return System::LayerImplKiro::Instance();
}
}  // namespace chip::DeviceLayer
