// The device layer's platform manager: the stack lock, the event queue and the event loop that
// runs the stack's work on one thread.
//
// `PlatformManager` is the interface everyone calls; each call forwards to the platform's
// `PlatformManagerImpl::_<Name>` (static dispatch). A platform builds its PlatformManagerImpl
// from `Internal::GenericPlatformManagerImpl<PlatformManagerImpl>`
// (generic_platform_manager_impl.h) plus its own queue, lock and loop, and includes
// platform_manager_dispatch.h in exactly one source file after the class is complete, which also
// defines PlatformMgr() and PlatformMgrImpl().
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/device_layer/chip_device_event.h"
#include "chip/system/clock.h"

namespace chip::DeviceLayer {

class PlatformManagerImpl;

using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

class PlatformManager {
public:
    // Initialises the platform, the system layer, the configuration manager and connectivity.
    CHIP_ERROR InitChipStack();
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void HandleServerStarting();
    void HandleServerShuttingDown();

    // Runs `workFunct(arg)` on the stack's thread (a kCallWorkFunct event).
    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    CHIP_ERROR ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    // Runs a small trivially copyable lambda on the stack's thread (a kChipLambdaEvent event).
    template <typename Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        ChipDeviceEvent event;
        event.Type = DeviceEventType::kChipLambdaEvent;
        event.LambdaEvent.Initialize(lambda);
        return PostEvent(&event);
    }

    // Runs the event loop on the calling thread until StopEventLoopTask.
    void RunEventLoop();
    CHIP_ERROR StartEventLoopTask();
    CHIP_ERROR StopEventLoopTask();

    void LockChipStack();
    bool TryLockChipStack();
    void UnlockChipStack();
    bool IsChipStackLockedByCurrentThread() const;

    CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
    // As PostEvent, but a failure stops the program (the event must not be lost).
    void PostEventOrDie(const ChipDeviceEvent* event);
    CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event);
    void DispatchEvent(const ChipDeviceEvent* event);

    // Arms the loop's timer so that the system layer's timers are handled `duration` from now.
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);

    void Shutdown();

protected:
    PlatformManager() = default;
    ~PlatformManager() = default;
    PlatformManager(const PlatformManager&) = delete;
    PlatformManager& operator=(const PlatformManager&) = delete;

private:
    PlatformManagerImpl* Impl();
    const PlatformManagerImpl* Impl() const;
};

// The platform's instance (defined by the platform, see above).
PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

namespace Internal {
// Fatal check used by the system layer's entry points: the calling thread must hold the stack
// lock (or the stack is not running yet).
void AssertChipStackLockedByCurrentThread(const char* file, int line);
}  // namespace Internal

}  // namespace chip::DeviceLayer

namespace chip::Platform::Internal {
inline void AssertChipStackLockedByCurrentThread(const char* file, int line) {
    ::chip::DeviceLayer::Internal::AssertChipStackLockedByCurrentThread(file, line);
}
}  // namespace chip::Platform::Internal

#define assertChipStackLockedByCurrentThread() \
    ::chip::Platform::Internal::AssertChipStackLockedByCurrentThread(__FILE__, __LINE__)
