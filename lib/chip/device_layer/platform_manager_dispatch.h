// The forwarding from PlatformManager to PlatformManagerImpl. Include in exactly one source file
// of the platform, after PlatformManagerImpl is complete and has a static member `sInstance`.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "chip/device_layer/platform_manager.h"

namespace chip::DeviceLayer {

// Unchecked downcast: valid only when this object is the PlatformManager base of a
// PlatformManagerImpl, as sInstance is, the object PlatformMgr() returns.
PlatformManagerImpl* PlatformManager::Impl() {
    return static_cast<PlatformManagerImpl*>(this);
}
const PlatformManagerImpl* PlatformManager::Impl() const {
    return static_cast<const PlatformManagerImpl*>(this);
}

// This and each wrapper below call the PlatformManagerImpl member of the same name with a leading
// underscore, passing the arguments and the result through unchanged. The target is fixed at
// compile time, with no virtual call.
CHIP_ERROR PlatformManager::InitChipStack() {
    return Impl()->_InitChipStack();
}
CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return Impl()->_AddEventHandler(handler, arg);
}
void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    Impl()->_RemoveEventHandler(handler, arg);
}
void PlatformManager::HandleServerStarting() {
    Impl()->_HandleServerStarting();
}
void PlatformManager::HandleServerShuttingDown() {
    Impl()->_HandleServerShuttingDown();
}
CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl()->_ScheduleWork(workFunct, arg);
}
CHIP_ERROR PlatformManager::ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl()->_ScheduleBackgroundWork(workFunct, arg);
}
void PlatformManager::RunEventLoop() {
    Impl()->_RunEventLoop();
}
CHIP_ERROR PlatformManager::StartEventLoopTask() {
    return Impl()->_StartEventLoopTask();
}
CHIP_ERROR PlatformManager::StopEventLoopTask() {
    return Impl()->_StopEventLoopTask();
}
void PlatformManager::LockChipStack() {
    Impl()->_LockChipStack();
}
bool PlatformManager::TryLockChipStack() {
    return Impl()->_TryLockChipStack();
}
void PlatformManager::UnlockChipStack() {
    Impl()->_UnlockChipStack();
}
// The const overload of Impl keeps this query usable on a const PlatformManager.
bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return Impl()->_IsChipStackLockedByCurrentThread();
}
CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return Impl()->_PostEvent(event);
}
void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    // Calls _PostEvent itself rather than PostEvent. On failure it prints the numeric event type
    // and the error text to stderr and aborts, so it returns only when the event was queued.
    const CHIP_ERROR err = Impl()->_PostEvent(event);
    if (err != CHIP_NO_ERROR) {
        std::fprintf(stderr, "Failed to post event %u: %s\n", static_cast<unsigned>(event->Type),
                     err.Format());
        std::abort();
    }
}
CHIP_ERROR PlatformManager::PostBackgroundEvent(const ChipDeviceEvent* event) {
    return Impl()->_PostBackgroundEvent(event);
}
void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    Impl()->_DispatchEvent(event);
}
CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return Impl()->_StartChipTimer(duration);
}
void PlatformManager::Shutdown() {
    Impl()->_Shutdown();
}

// Both accessors return the same static object, one typed as the interface and one as the platform
// class with its extra members.
PlatformManager& PlatformMgr() {
    return PlatformManagerImpl::sInstance;
}
PlatformManagerImpl& PlatformMgrImpl() {
    return PlatformManagerImpl::sInstance;
}

void Internal::AssertChipStackLockedByCurrentThread(const char* file, int line) {
    // Queries sInstance directly. The file and line come from the
    // assertChipStackLockedByCurrentThread macro, so the message names the caller's source
    // location before abort ends the program.
    if (!PlatformManagerImpl::sInstance._IsChipStackLockedByCurrentThread()) {
        std::fprintf(stderr, "%s:%d: Chip stack locking error: the stack lock is not held\n", file,
                     line);
        std::abort();
    }
}

}  // namespace chip::DeviceLayer
