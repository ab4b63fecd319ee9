/*
 * Adapts Link to the in-process wire: SimScheduler turns Link's timers into world events on the
 * simulation clock, and SimPeer forwards Link's outgoing messages to the wire while passing the
 * chip's messages and line-empty notices back into Link. attach() must come before any traffic,
 * and sends made while detached are dropped.
 */
#include "k40host/sim_peer.h"

#include "sim/world.h"

namespace k40host {

struct SimScheduler::Timer {
    SimScheduler* owner;
    TimerId id;
    SimEventId event;
    std::function<void()> callback;
};

SimScheduler::~SimScheduler() {
    for (auto& [id, timer] : timers_) {
        sim_world_cancel(timer->event);
    }
}

uint64_t SimScheduler::now_ns() const {
    return sim_clock_now_ns();
}

Scheduler::TimerId SimScheduler::schedule_in(uint64_t delay_ns, std::function<void()> callback) {
    // Pre-increment makes the first id 1, so 0 is never issued; cancel(0) finds nothing, and
    // callers can use 0 as "no timer".
    const TimerId id = ++next_id_;
    auto timer = std::make_unique<Timer>(Timer{this, id, 0, std::move(callback)});
    // The Timer's address stays the same when its unique_ptr moves into the map, so the world
    // event's context pointer remains valid until erase.
    timer->event = sim_world_schedule_in(delay_ns, fire, timer.get());
    timers_.emplace(id, std::move(timer));
    return id;
}

void SimScheduler::cancel(TimerId id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;
    }
    sim_world_cancel(found->second->event);
    timers_.erase(found);
}

// The callback is moved out before erase, which destroys the Timer holding it, and it runs only
// afterwards, so it may schedule or cancel timers itself.
void SimScheduler::fire(void* context) {
    Timer* timer = static_cast<Timer*>(context);
    SimScheduler* owner = timer->owner;
    const auto found = owner->timers_.find(timer->id);
    const std::function<void()> callback = std::move(timer->callback);
    owner->timers_.erase(found);
    callback();
}

SimPeer::SimPeer() : link_(scheduler_, *this) {}

SimPeer::~SimPeer() {
    detach();
}

// attached_ is set before on_connected so the HELLO it sends passes send_message's check.
void SimPeer::attach() {
    simdev::wire_in_process_attach(this);
    attached_ = true;
    link_.on_connected();
}

void SimPeer::detach() {
    if (!attached_) {
        return;
    }
    attached_ = false;
    simdev::wire_in_process_attach(nullptr);
    link_.on_disconnected();
}

void SimPeer::send_message(WireType type, std::span<const uint8_t> payload) {
    if (attached_) {
        simdev::wire_in_process_send(static_cast<simdev::WireType>(type), payload.data(),
                                     payload.size());
    }
}

void SimPeer::on_wire_message(simdev::WireType type, const uint8_t* payload, size_t size) {
    link_.on_message(static_cast<WireType>(type), std::span(payload, size));
}

void SimPeer::on_wire_line_empty() {
    link_.on_transmit_idle();
}

}  // namespace k40host
