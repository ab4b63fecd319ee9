// The firmware's platform manager: the kernel-backed queue, lock and loop of
// GenericPlatformManagerImpl_Kiro, and the stack's start-up on the Matter thread.
//
//     ReturnErrorOnFailure(chip::DeviceLayer::PlatformMgr().InitChipStack());  // Matter thread
//     ... start the server under the stack lock ...
//     chip::DeviceLayer::PlatformMgr().RunEventLoop();                          // for ever
#pragma once

#include <cstdint>

#include "chip/device_layer/platform_manager.h"
#include "chip/system/system_layer.h"
#include "generic_platform_manager_impl_kiro.h"
#include "kiro/core/mutex.h"

namespace chip::DeviceLayer {

class PlatformManagerImpl final
    : public PlatformManager,
      public Internal::GenericPlatformManagerImpl_Kiro<PlatformManagerImpl> {
public:
    static constexpr System::Clock::Timeout kOperationalHoursPeriod{3600u * 1000u};

    static PlatformManagerImpl sInstance;
    // Guards the stack's random generator when a crypto back-end draws from it on its own.
    static KiroMutex* rngMutexHandle;

    // Key-value store, real-time clock, random source, queue and lock, the stack's generic parts,
    // then the hourly operational-hours timer.
    CHIP_ERROR _InitChipStack();
    void _Shutdown();
    System::Clock::Timestamp GetStartTime() const { return mStartTime; }

    static void UpdateOperationalHours(System::Layer* systemLayer, void* appState);
    // Fills `dest` from the stack's DRBG under rngMutexHandle; `size` on success, 0 on failure.
    static int uECC_RNG_Function(uint8_t* dest, unsigned int size);

private:
    System::Clock::Timestamp mStartTime{};
};

}  // namespace chip::DeviceLayer
