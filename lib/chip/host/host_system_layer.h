// A system layer for host programs and tests: real monotonic time and a poll(2) loop over the
// sockets of host endpoints. Not firmware code.
#pragma once

#include <array>
#include <cstddef>

#include "chip/system/system_layer.h"
#include "chip/system/timer_queue.h"

namespace chip::Host {

class HostSystemLayer : public System::Layer {
public:
    using SocketReadyCallback = void (*)(int fd, void* context);
    static constexpr size_t kMaxSockets = 16;
    static constexpr size_t kMaxTimers = 64;

    System::Clock::Timestamp GetMonotonicTimestamp() const override;
    CHIP_ERROR StartTimer(System::Clock::Timeout delay, System::TimerCompleteCallback callback,
                          void* context) override;
    void CancelTimer(System::TimerCompleteCallback callback, void* context) override;
    // Pending, including a timer due now.
    bool IsTimerActive(System::TimerCompleteCallback callback, void* context) override;
    System::Clock::Timeout GetRemainingTime(System::TimerCompleteCallback callback,
                                            void* context) override;

    // `callback` runs on the loop whenever `fd` is readable.
    CHIP_ERROR WatchSocket(int fd, SocketReadyCallback callback, void* context);
    void UnwatchSocket(int fd);

    // Waits at most `max_wait` for a socket or the next timer, then runs what is ready.
    void RunOnce(System::Clock::Timeout max_wait);
    // Runs until Stop() is called (from a callback) or `duration` has passed.
    void RunFor(System::Clock::Timeout duration);
    void Run();
    void Stop() { stop_ = true; }

    // Called just before and after each poll(2) wait, e.g. to release a lock while waiting.
    using WaitHook = void (*)(void* context);
    void SetWaitHooks(WaitHook beforeWait, WaitHook afterWait, void* context) {
        before_wait_ = beforeWait;
        after_wait_ = afterWait;
        wait_hook_context_ = context;
    }

private:
    struct Watch {
        int fd = -1;
        SocketReadyCallback callback = nullptr;
        void* context = nullptr;
    };

    void FireDueTimers();

    System::TimerQueue<kMaxTimers> timers_;
    std::array<Watch, kMaxSockets> watches_{};
    bool stop_ = false;
    WaitHook before_wait_ = nullptr;
    WaitHook after_wait_ = nullptr;
    void* wait_hook_context_ = nullptr;
};

}  // namespace chip::Host
