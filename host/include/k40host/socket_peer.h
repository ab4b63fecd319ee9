#pragma once
// The host peer over the virtual wire's socket, in real time (k40-host): one event loop on
// epoll runs the link's timers, the socket and any descriptor the caller adds (a terminal, a
// signal descriptor).
//
// The wire does not report when the chip's UART has taken our bytes, so the peer models its own
// transmitter at the link's rate: a frame has left once it is written and its time on the line
// (1024 bytes at 11 250 000 baud, 8N1: about 0.91 ms) has passed since the line was last free.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "k40host/link.h"
#include "k40host/scheduler.h"
#include "k40host/wire.h"

namespace k40host {

class SocketPeer final : public Scheduler, private WireTransport {
public:
    static constexpr uint64_t kBaud = 11'250'000;
    static constexpr uint64_t kBitsPerByte = 10;  // start, 8 data, stop

    SocketPeer();
    ~SocketPeer() override;
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // "unix:PATH" or "tcp:HOST:PORT". False with a message when the connection cannot be made.
    bool connect(const std::string& address, std::string* error);
    // Runs until stop() (true) or until the chip's side goes away (false).
    bool run();
    void stop() { running_ = false; }
    // Calls `on_readable` from the loop whenever `fd` has input.
    void watch(int fd, std::function<void()> on_readable);
    // Takes `fd` out of the loop; call before closing it.
    void unwatch(int fd);

    Link& link() { return link_; }

    uint64_t now_ns() const override;
    TimerId schedule_in(uint64_t delay_ns, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    int socket_fd_ = -1;
    int epoll_fd_ = -1;
    int timer_fd_ = -1;
    bool running_ = false;
    bool connected_ = false;
    Link link_;
    WireDecoder decoder_;
    std::vector<uint8_t> out_;
    bool want_write_ = false;
    uint64_t line_free_at_ns_ = 0;
    TimerId idle_timer_ = 0;

    std::map<std::pair<uint64_t, TimerId>, std::function<void()>> timers_;
    std::unordered_map<TimerId, uint64_t> deadlines_;
    TimerId next_timer_ = 0;
    std::unordered_map<int, std::function<void()>> watched_;

    void send_message(WireType type, std::span<const uint8_t> payload) override;
    void flush();
    void receive();
    void run_due_timers();
    void arm_timer_fd();
    void update_interest();
    void lose_connection();
};

}  // namespace k40host
