/*
 * Runs the device layer on host threads. One mutex is the stack lock, events go into a fixed ring
 * guarded by mQueueLock, and a non-blocking pipe wakes the system layer's poll loop. InitChipStack
 * must run first: it opens the key-value file, creates the pipe, watches its read end and installs
 * wait hooks. Posting an event, or starting a timer off the loop thread, writes a byte to the
 * pipe; OnWakePipe then drains the pipe and dispatches queued events in order.
 */
#include "chip/host/host_platform_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "chip/device_layer/platform_manager_dispatch.h"
#include "chip/host/host_kvs.h"

namespace chip::DeviceLayer {

PlatformManagerImpl PlatformManagerImpl::sInstance;

namespace HostPlatform {
namespace {
std::string gStorageDirectory = ".";
DeviceSystemLayer gSystemLayer;
// Declared after gSystemLayer so that, within this file, the system layer is constructed before
// the endpoint manager that receives it.
chip::Host::HostEndPointManager gEndPointManager(gSystemLayer);
}  // namespace

void SetStorageDirectory(const char* directory) {
    gStorageDirectory = directory != nullptr ? directory : ".";
}
// The pointer comes from the stored string, and the next SetStorageDirectory can invalidate it.
const char* GetStorageDirectory() {
    return gStorageDirectory.c_str();
}

CHIP_ERROR DeviceSystemLayer::StartTimer(System::Clock::Timeout delay,
                                         System::TimerCompleteCallback callback, void* context) {
    // Arms the timer in the base layer first, then lets the platform manager wake the loop when
    // needed.
    ReturnErrorOnFailure(HostSystemLayer::StartTimer(delay, callback, context));
    return PlatformMgr().StartChipTimer(delay);
}

}  // namespace HostPlatform

System::Layer& SystemLayerImpl() {
    return HostPlatform::gSystemLayer;
}
Inet::EndPointManager& UDPEndPointManagerImpl() {
    return HostPlatform::gEndPointManager;
}

CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreManagerImpl::sInstance.Init(
        (std::string(HostPlatform::GetStorageDirectory()) + "/chip_kvs.bin").c_str()));
    // The pipe is created only once and stays open across _Shutdown, so a later init reuses it.
    if (mWakePipe[0] < 0) {
        VerifyOrReturnError(pipe2(mWakePipe, O_NONBLOCK | O_CLOEXEC) == 0, CHIP_ERROR_POSIX(errno));
    }
    ReturnErrorOnFailure(HostPlatform::gSystemLayer.WatchSocket(mWakePipe[0], OnWakePipe, this));
    HostPlatform::gSystemLayer.SetWaitHooks(BeforeWait, AfterWait, this);
    mStartTime = HostPlatform::gSystemLayer.GetMonotonicTimestamp();
    ReturnErrorOnFailure(GenericPlatformManagerImpl<PlatformManagerImpl>::_InitChipStack());
    mInitialized = true;
    return CHIP_NO_ERROR;
}

void PlatformManagerImpl::_Shutdown() {
    GenericPlatformManagerImpl<PlatformManagerImpl>::_Shutdown();
    HostPlatform::gSystemLayer.UnwatchSocket(mWakePipe[0]);
    HostPlatform::gSystemLayer.SetWaitHooks(nullptr, nullptr, nullptr);
    mInitialized = false;
}

void PlatformManagerImpl::_LockChipStack() {
    mChipStackLock.lock();
    mLockOwner.store(std::this_thread::get_id());
}

bool PlatformManagerImpl::_TryLockChipStack() {
    if (!mChipStackLock.try_lock()) {
        return false;
    }
    mLockOwner.store(std::this_thread::get_id());
    return true;
}

void PlatformManagerImpl::_UnlockChipStack() {
    // The owner is cleared before the mutex is released, so it never overwrites the id stored by
    // the next thread to lock.
    mLockOwner.store(std::thread::id{});
    mChipStackLock.unlock();
}

bool PlatformManagerImpl::_IsChipStackLockedByCurrentThread() const {
    return mEventLoopThread.load() == std::thread::id{} ||
           mLockOwner.load() == std::this_thread::get_id();
}

CHIP_ERROR PlatformManagerImpl::_PostEvent(const ChipDeviceEvent* event) {
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        // Ring position: with head 62 and 3 events queued, the event goes into slot (62 + 3) % 64
        // = 1.
        if (mQueueCount == kEventQueueLength) {
            ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
            return CHIP_ERROR_NO_MEMORY;
        }
        mQueue[(mQueueHead + mQueueCount) % kEventQueueLength] = *event;
        ++mQueueCount;
    }
    Wake();
    return CHIP_NO_ERROR;
}

bool PlatformManagerImpl::PopEvent(ChipDeviceEvent& event) {
    std::lock_guard<std::mutex> guard(mQueueLock);
    if (mQueueCount == 0) {
        return false;
    }
    event = mQueue[mQueueHead];
    mQueueHead = (mQueueHead + 1) % kEventQueueLength;
    --mQueueCount;
    return true;
}

void PlatformManagerImpl::Wake() {
    if (mWakePipe[1] >= 0) {
        const uint8_t byte = 1;
        // A full pipe already guarantees a wake-up.
        (void)!write(mWakePipe[1], &byte, 1);
    }
}

void PlatformManagerImpl::OnWakePipe(int fd, void* context) {
    auto* self = static_cast<PlatformManagerImpl*>(context);
    uint8_t drain[64];
    // The pipe is drained before events are popped, so an event posted during dispatch writes a
    // fresh byte and causes another pass instead of being missed.
    while (read(fd, drain, sizeof(drain)) > 0) {
    }
    ChipDeviceEvent event;
    // Once the loop is asked to stop, the remaining events stay queued.
    while (self->mShouldRunEventLoop.load() && self->PopEvent(event)) {
        self->DispatchEvent(&event);
    }
}

// BeforeWait releases the stack lock and AfterWait takes it again, so other threads can lock the
// stack while the loop is blocked.
void PlatformManagerImpl::BeforeWait(void* context) {
    static_cast<PlatformManagerImpl*>(context)->_UnlockChipStack();
}

void PlatformManagerImpl::AfterWait(void* context) {
    static_cast<PlatformManagerImpl*>(context)->_LockChipStack();
}

void PlatformManagerImpl::_RunEventLoop() {
    _LockChipStack();
    bool expected = false;
    // Only one caller can switch the flag from false to true; a second loop returns at once.
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    mEventLoopThread.store(std::this_thread::get_id());
    // Events posted before the loop started are waiting behind a wake byte already.
    while (mShouldRunEventLoop.load()) {
        // The bounded wait makes the loop recheck the stop flag even when no wake byte arrives.
        HostPlatform::gSystemLayer.RunOnce(System::Clock::Timeout(1000));
    }
    mEventLoopThread.store(std::thread::id{});
    _UnlockChipStack();
}

CHIP_ERROR PlatformManagerImpl::_StartEventLoopTask() {
    VerifyOrReturnError(!mEventLoopTask.joinable(), CHIP_ERROR_INCORRECT_STATE);
    mEventLoopTask = std::thread([this] { _RunEventLoop(); });
    return CHIP_NO_ERROR;
}

CHIP_ERROR PlatformManagerImpl::_StopEventLoopTask() {
    mShouldRunEventLoop.store(false);
    Wake();
    // Called on the loop thread itself, this only sets the flag, since a thread cannot join
    // itself; the loop ends after its current pass.
    if (mEventLoopTask.joinable() && mEventLoopTask.get_id() != std::this_thread::get_id()) {
        mEventLoopTask.join();
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR PlatformManagerImpl::_StartChipTimer(System::Clock::Timeout) {
    // On the loop thread nothing is needed; from any other thread, the wake byte makes a blocked
    // poll return.
    if (mEventLoopThread.load() != std::this_thread::get_id()) {
        Wake();
    }
    return CHIP_NO_ERROR;
}

}  // namespace chip::DeviceLayer
