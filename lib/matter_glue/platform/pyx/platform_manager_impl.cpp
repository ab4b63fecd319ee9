/*
 * Brings up the Matter stack on this platform. The key-value store, the real-time clock, the RNG
 * lock and the generic platform manager are set up in that order, then a repeating timer adds one
 * to the stored operational hours each period. It also provides a mutex-guarded random-number
 * callback over the DRBG and starts hardware entropy only when the DRBG is not yet initialized.
 */
#include "platform_manager_impl.h"

#include "chip/crypto/random.h"
#include "chip/device_layer/configuration_manager.h"
#include "chip/device_layer/device_layer.h"
#include "chip/device_layer/platform_manager_dispatch.h"
#include "chip_crypto_pal_tiny_crypt.h"
#include "key_value_store_manager_impl.h"
#include "system_time_support.h"

// Stack timeouts in milliseconds are used directly as kernel ticks, which holds only at 1000 ticks
// per second.
static_assert(configTICK_RATE_HZ == 1000, "the stack's timers count one tick per millisecond");

namespace chip::DeviceLayer {

PlatformManagerImpl PlatformManagerImpl::sInstance;
KiroMutex* PlatformManagerImpl::rngMutexHandle = nullptr;

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    // The key-value store's clean-up thread may take the stack lock while the stack starts.
    if (mChipStackLock == nullptr) {
        mChipStackLock = kiro_mutex_alloc(KiroMutexTypeNormal);
    }
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreManagerImpl::sInstance.Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
    if (rngMutexHandle == nullptr) {
        rngMutexHandle = kiro_mutex_alloc(KiroMutexTypeNormal);
    }
    ReturnErrorOnFailure(
        Internal::GenericPlatformManagerImpl_Kiro<PlatformManagerImpl>::_InitChipStack());
    // The system layer's timers are stack state, so the first operational-hours timer is started
    // under the stack lock.
    _LockChipStack();
    const CHIP_ERROR err =
        SystemLayer().StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
    _UnlockChipStack();
    return err;
}

void PlatformManagerImpl::_Shutdown() {
    Internal::GenericPlatformManagerImpl_Kiro<PlatformManagerImpl>::_Shutdown();
}

// Adds one to the stored total on each call and always re-arms itself, even when reading the total
// fails.
void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void*) {
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours) == CHIP_NO_ERROR) {
        (void)ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    (void)systemLayer->StartTimer(kOperationalHoursPeriod, UpdateOperationalHours, nullptr);
}

// Serializes DRBG access across callers through rngMutexHandle, which _InitChipStack must already
// have created; returns size on success and 0 on failure.
int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned int size) {
    kiro_check(kiro_mutex_acquire(rngMutexHandle, KiroWaitForever) == KiroStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(std::span<uint8_t>(dest, size));
    kiro_check(kiro_mutex_release(rngMutexHandle) == KiroStatusOk);
    return err == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

namespace Internal {
// A DRBG that is already initialized is left alone; otherwise hardware entropy is started.
CHIP_ERROR InitEntropy() {
    if (Crypto::DRBG_IsInitialized()) {
        return CHIP_NO_ERROR;
    }
    return Crypto::PYX::InitHardwareEntropy();
}
}  // namespace Internal

}  // namespace chip::DeviceLayer
