#pragma once
// Time and timers for the event-driven host peer: virtual time beside the simulated chip,
// the monotonic clock in k40-host. Callbacks run on the peer's one thread of control.
#include <cstdint>
#include <functional>

namespace k40host {

class Scheduler {
public:
    using TimerId = uint64_t;  // 0 is never a timer

    virtual ~Scheduler() = default;
    virtual uint64_t now_ns() const = 0;
    virtual TimerId schedule_in(uint64_t delay_ns, std::function<void()> callback) = 0;
    // Cancelling a timer that already ran, or 0, does nothing.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace k40host
