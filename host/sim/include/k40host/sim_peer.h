#pragma once
// The host peer in the same process as the simulated chip: the link runs on the simulation's
// clock (virtual or real) and reaches the chip only through the virtual wire's messages, as
// k40-host does over the socket. All of it runs in the world (between device-model events), so
// host code never runs as firmware and never allocates from the firmware heap.
//
// One peer per run: create it and attach() before sim_cpu_run (or from the world during the run).
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "k40host/link.h"
#include "k40host/scheduler.h"
#include "sim/connections/wire_in_process.h"

namespace k40host {

// Timers as world events of the simulation.
class SimScheduler final : public Scheduler {
public:
    ~SimScheduler() override;
    uint64_t now_ns() const override;
    TimerId schedule_in(uint64_t delay_ns, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    struct Timer;
    std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
    TimerId next_id_ = 0;

    static void fire(void* context);
};

class SimPeer final : private WireTransport, private simdev::WireHost {
public:
    SimPeer();
    ~SimPeer() override;

    // Plugs the host into the chip's wire; HELLOs are exchanged at once.
    void attach();
    // Unplugs it wherever it is, mid-frame included; the link forgets its state.
    void detach();

    Link& link() { return link_; }
    Scheduler& scheduler() { return scheduler_; }

private:
    SimScheduler scheduler_;
    Link link_;
    bool attached_ = false;

    void send_message(WireType type, std::span<const uint8_t> payload) override;
    void on_wire_message(simdev::WireType type, const uint8_t* payload, size_t size) override;
    void on_wire_line_empty() override;
};

}  // namespace k40host
