// The device layer on a host: the platform manager's queue, lock and loop on host threads, the
// system layer on poll(2), UDP on host sockets, configuration and key-value store in files.
// Tests and host programs only, never the firmware.
//
//     chip::DeviceLayer::HostPlatform::SetStorageDirectory("/var/lib/k40-device");
//     ReturnErrorOnFailure(chip::DeviceLayer::PlatformMgr().InitChipStack());
//     ... Server::GetInstance().Init(params) under the lock ...
//     chip::DeviceLayer::PlatformMgr().RunEventLoop();   // or StartEventLoopTask()
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "chip/device_layer/generic_platform_manager_impl.h"
#include "chip/device_layer/platform_manager.h"
#include "chip/host/host_system_layer.h"
#include "chip/host/host_udp_endpoint.h"

namespace chip::DeviceLayer {

namespace HostPlatform {
// Where the configuration and key-value files live (created if missing); call before
// InitChipStack. Default: the current directory.
void SetStorageDirectory(const char* directory);
const char* GetStorageDirectory();

// The host's system layer: HostSystemLayer whose timers started off the loop thread wake it.
class DeviceSystemLayer : public chip::Host::HostSystemLayer {
public:
    CHIP_ERROR StartTimer(System::Clock::Timeout delay, System::TimerCompleteCallback callback,
                          void* context) override;
};
}  // namespace HostPlatform

class PlatformManagerImpl final : public PlatformManager,
                                  public Internal::GenericPlatformManagerImpl<PlatformManagerImpl> {
public:
    static constexpr size_t kEventQueueLength = 64;

    static PlatformManagerImpl sInstance;

    CHIP_ERROR _InitChipStack();
    void _Shutdown();
    void _LockChipStack();
    bool _TryLockChipStack();
    void _UnlockChipStack();
    // True while the loop thread is unknown (before the loop runs) or when this thread holds the
    // lock.
    bool _IsChipStackLockedByCurrentThread() const;
    // From any thread. CHIP_ERROR_NO_MEMORY when the queue is full (the event is lost).
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event);
    void _RunEventLoop();
    CHIP_ERROR _StartEventLoopTask();
    // Ends the loop; from another thread, waits for a loop task to finish (call it without the
    // stack lock held).
    CHIP_ERROR _StopEventLoopTask();
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout delay);

    bool IsEventLoopRunning() const { return mShouldRunEventLoop.load(); }
    System::Clock::Timestamp GetStartTime() const { return mStartTime; }

private:
    static void OnWakePipe(int fd, void* context);
    static void BeforeWait(void* context);
    static void AfterWait(void* context);
    void Wake();
    bool PopEvent(ChipDeviceEvent& event);

    std::mutex mChipStackLock;
    std::atomic<std::thread::id> mLockOwner{};
    std::atomic<std::thread::id> mEventLoopThread{};
    std::atomic<bool> mShouldRunEventLoop{false};
    std::thread mEventLoopTask;

    std::mutex mQueueLock;
    std::array<ChipDeviceEvent, kEventQueueLength> mQueue{};
    size_t mQueueHead = 0;
    size_t mQueueCount = 0;
    int mWakePipe[2] = {-1, -1};
    bool mInitialized = false;
    System::Clock::Timestamp mStartTime{};
};

}  // namespace chip::DeviceLayer
