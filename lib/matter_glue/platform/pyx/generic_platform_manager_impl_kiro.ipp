// Definitions of GenericPlatformManagerImpl_Kiro; included by its header only.
#pragma once

#include "chip/support/logging.h"
#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "system_layer_impl_kiro.h"

namespace chip::DeviceLayer::Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Kiro<ImplClass>::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = kiro_thread_get_current();
    if (mChipStackLock == nullptr) {
        mChipStackLock = kiro_mutex_alloc(KiroMutexTypeNormal);
    }
    if (mChipEventQueue == nullptr) {
        mChipEventQueue = kiro_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
    } else {
        kiro_check(kiro_message_queue_reset(mChipEventQueue) == KiroStatusOk);
    }
    mShouldRunEventLoop.store(false);
    return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Kiro<ImplClass>::_LockChipStack() {
    kiro_check(kiro_mutex_acquire(mChipStackLock, KiroWaitForever) == KiroStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Kiro<ImplClass>::_TryLockChipStack() {
    return kiro_mutex_acquire(mChipStackLock, 0) == KiroStatusOk;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Kiro<ImplClass>::_UnlockChipStack() {
    kiro_check(kiro_mutex_release(mChipStackLock) == KiroStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Kiro<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    // Before the loop or the scheduler runs (or once it has ended) one thread runs alone.
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr || !kiro_kernel_is_running()) {
        return true;
    }
    return kiro_mutex_get_owner(mChipStackLock) == kiro_thread_get_current_id();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Kiro<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
    VerifyOrReturnError(mChipEventQueue != nullptr, CHIP_ERROR_INTERNAL);
    const KiroStatus status = kiro_message_queue_put(mChipEventQueue, event, 1);
    if (status != KiroStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        return CHIP_ERROR_OS(static_cast<uint32_t>(status));
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
uint32_t GenericPlatformManagerImpl_Kiro<ImplClass>::ComputeWaitTicks() {
    if (!mChipTimerActive) {
        return KiroWaitForever;
    }
    if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdFALSE) {
        return mNextTimerDurationTicks;
    }
    mChipTimerActive = false;
    const CHIP_ERROR err = System::LayerImplKiro::Instance().HandlePlatformTimer();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx",
                     static_cast<unsigned long>(err.AsInteger()));
    }
    return 0;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Kiro<ImplClass>::_RunEventLoop() {
    _LockChipStack();
    bool expected = false;
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    while (mShouldRunEventLoop.load()) {
        const uint32_t wait_ticks = ComputeWaitTicks();
        ChipDeviceEvent event;
        _UnlockChipStack();
        KiroStatus status = kiro_message_queue_get(mChipEventQueue, &event, wait_ticks);
        _LockChipStack();
        while (status == KiroStatusOk) {
            Impl()->DispatchEvent(&event);
            status = kiro_message_queue_get(mChipEventQueue, &event, 0);
        }
    }
    _UnlockChipStack();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Kiro<ImplClass>::_StopEventLoopTask() {
    mShouldRunEventLoop.store(false);
    PostNoOp();
    return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Kiro<ImplClass>::_StartChipTimer(
    System::Clock::Timeout delay) {
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    // At 1000 Hz a millisecond is a tick. The longest delay stays finite: portMAX_DELAY would
    // never expire.
    mNextTimerDurationTicks = delay.count() < portMAX_DELAY ? delay.count() : portMAX_DELAY - 1;
    if (kiro_thread_get_current() != mEventLoopTask) {
        PostNoOp();
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Kiro<ImplClass>::PostNoOp() {
    ChipDeviceEvent event;
    event.Type = DeviceEventType::kNoOp;
    // A full queue wakes the loop as well; the failure is logged by _PostEvent.
    (void)_PostEvent(&event);
}

}  // namespace chip::DeviceLayer::Internal
