/*
 * Runs a single-threaded host event loop. Timers sit in a fixed-capacity queue keyed by monotonic
 * milliseconds, and sockets sit in a fixed table of watch slots. RunOnce blocks in poll until the
 * caller's limit or the earliest timer, dispatches the sockets that became ready, and then fires
 * the timers that are due. RunFor and Run repeat RunOnce until Stop sets the flag, which takes
 * effect only between iterations.
 */
#include "chip/host/host_system_layer.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

namespace chip::Host {

using System::Clock::Timeout;
using System::Clock::Timestamp;

Timestamp HostSystemLayer::GetMonotonicTimestamp() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are folded into milliseconds; for example, 12 s and 345,678,901 ns
    // give 12345 ms.
    return Timestamp(static_cast<uint64_t>(now.tv_sec) * 1000 +
                     static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

CHIP_ERROR HostSystemLayer::StartTimer(Timeout delay, System::TimerCompleteCallback callback,
                                       void* context) {
    return timers_.Start(*this, GetMonotonicTimestamp() + delay, callback, context);
}

void HostSystemLayer::CancelTimer(System::TimerCompleteCallback callback, void* context) {
    timers_.Cancel(callback, context);
}

bool HostSystemLayer::IsTimerActive(System::TimerCompleteCallback callback, void* context) {
    return timers_.IsPending(callback, context);
}

Timeout HostSystemLayer::GetRemainingTime(System::TimerCompleteCallback callback, void* context) {
    return timers_.GetRemainingTime(callback, context, GetMonotonicTimestamp());
}

CHIP_ERROR HostSystemLayer::WatchSocket(int fd, SocketReadyCallback callback, void* context) {
    VerifyOrReturnError(fd >= 0 && callback != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Removing any earlier watch first means that watching the same fd again replaces its callback
    // instead of taking a second slot. If the table is full, NO_MEMORY is returned and the fd
    // stays unwatched.
    UnwatchSocket(fd);
    for (Watch& watch : watches_) {
        if (watch.fd < 0) {
            watch = Watch{fd, callback, context};
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NO_MEMORY;
}

void HostSystemLayer::UnwatchSocket(int fd) {
    for (Watch& watch : watches_) {
        if (watch.fd == fd) {
            watch = Watch{};
        }
    }
}

void HostSystemLayer::FireDueTimers() {
    // The clock is read again on each pass, so timers that come due while earlier callbacks run
    // are fired in the same call.
    while (System::TimerList::Node* due = timers_.PopDue(GetMonotonicTimestamp())) {
        timers_.Invoke(due);
    }
}

void HostSystemLayer::RunOnce(Timeout max_wait) {
    Timestamp now = GetMonotonicTimestamp();
    Timestamp deadline = now + max_wait;
    Timestamp next_timer;
    if (timers_.NextExpiry(next_timer)) {
        // Clamping an overdue timer to now keeps the wait from going negative. With now at 1000
        // ms, max_wait 500 and a timer at 1200, the loop waits 200 ms; a timer at 900 gives a wait
        // of 0.
        deadline = std::min(deadline, std::max(next_timer, now));
    }
    std::array<pollfd, kMaxSockets> fds{};
    // Copies of the polled watches let the dispatch below detect slots that callbacks changed
    // after poll returned.
    std::array<Watch, kMaxSockets> polled{};
    nfds_t count = 0;
    for (const Watch& watch : watches_) {
        if (watch.fd >= 0) {
            fds[count] = pollfd{watch.fd, POLLIN, 0};
            polled[count++] = watch;
        }
    }
    const int wait_ms = static_cast<int>((deadline - now).count());
    if (before_wait_ != nullptr) {
        before_wait_(wait_hook_context_);
    }
    const int ready = poll(fds.data(), count, wait_ms);
    if (after_wait_ != nullptr) {
        after_wait_(wait_hook_context_);
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLERR)) == 0) {
            continue;
        }
        // A previous callback may have unwatched this socket.
        const bool still_watched =
            std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) {
                return w.fd == polled[i].fd && w.callback == polled[i].callback;
            });
        if (still_watched) {
            polled[i].callback(polled[i].fd, polled[i].context);
        }
    }
    FireDueTimers();
}

void HostSystemLayer::RunFor(Timeout duration) {
    stop_ = false;
    const Timestamp end = GetMonotonicTimestamp() + duration;
    while (!stop_) {
        const Timestamp now = GetMonotonicTimestamp();
        if (now >= end) {
            break;
        }
        RunOnce(Timeout(static_cast<uint32_t>((end - now).count())));
    }
}

void HostSystemLayer::Run() {
    stop_ = false;
    while (!stop_) {
        RunOnce(Timeout(1000));
    }
}

}  // namespace chip::Host
