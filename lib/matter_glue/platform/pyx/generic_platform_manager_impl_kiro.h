// The platform manager's queue, lock and event loop on the kernel: one Matter thread runs the
// loop on its own stack (it is never started as a task of its own), every other thread hands it
// work through the 64-entry event queue and takes the stack lock before touching stack state.
#pragma once

#include <atomic>
#include <cstdint>

#include "FreeRTOS.h"
#include "chip/device_layer/generic_platform_manager_impl.h"
#include "chip/device_layer/platform_manager.h"
#include "kiro/core/message_queue.h"
#include "kiro/core/mutex.h"
#include "kiro/core/thread.h"
#include "task.h"

namespace chip::System {
class LayerImplKiro;
}

namespace chip::DeviceLayer::Internal {

template <class ImplClass>
class GenericPlatformManagerImpl_Kiro : public GenericPlatformManagerImpl<ImplClass> {
public:
    static constexpr uint32_t kEventQueueLength = 64;

    CHIP_ERROR _InitChipStack();
    void _LockChipStack();
    bool _TryLockChipStack();
    void _UnlockChipStack();
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) { return _PostEvent(event); }
    void _RunEventLoop();
    // The loop runs on the thread that initialised the stack, never on a task of its own.
    CHIP_ERROR _StartEventLoopTask() { return CHIP_ERROR_NOT_IMPLEMENTED; }
    // Ends the loop after the events already queued (it wakes the loop with a no-op event).
    CHIP_ERROR _StopEventLoopTask();
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);
    void _Shutdown() { GenericPlatformManagerImpl<ImplClass>::_Shutdown(); }
    bool _IsChipStackLockedByCurrentThread() const;

protected:
    TimeOut_t mNextTimerBaseTime{};
    TickType_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    KiroThread* mEventLoopTask = nullptr;
    KiroMutex* mChipStackLock = nullptr;
    KiroMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};

private:
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
    // Runs due stack timers when the loop's timer has expired; returns how long the loop may
    // wait for an event.
    uint32_t ComputeWaitTicks();
    void PostNoOp();
};

}  // namespace chip::DeviceLayer::Internal

#include "generic_platform_manager_impl_kiro.ipp"
