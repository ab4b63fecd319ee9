/*
 * Connects to a Unix or TCP socket and runs a single-threaded epoll loop over that socket, a
 * timerfd and any descriptors added with watch, carrying bytes between the socket and link_.
 * Incoming bytes go through decoder_, which passes each complete message to link_.on_message.
 * Outgoing messages are framed into out_ by wire_encode and written without blocking, and EPOLLOUT
 * is requested only while unsent bytes remain. Timers sit in a map ordered by (deadline, id), with
 * an id-to-deadline index for cancel, and the timerfd is re-armed to the earliest deadline before
 * every wait. Data messages also advance a model of a serial line, so link_ hears when the last
 * byte would have left the transmitter.
 */
#include "k40host/socket_peer.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace k40host {
namespace {

// One recv reads at most this much; with level-triggered epoll, any remainder wakes the next
// round.
constexpr size_t kReadChunk = 16 * 1024;

int connect_unix(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL, which the zeroed address supplies, so a path as
    // long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "bad socket path: " + path;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect blocks; O_NONBLOCK is set only afterwards, in SocketPeer::connect.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = "cannot connect to " + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

int connect_tcp(const std::string& host_port, std::string* error) {
    // The last colon separates the port, so the host may itself contain colons: "::1:4000" gives
    // host "::1" and port "4000".
    const size_t colon = host_port.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == host_port.size()) {
        *error = "expected tcp:HOST:PORT, got tcp:" + host_port;
        return -1;
    }
    const std::string host = host_port.substr(0, colon);
    const std::string port = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        *error = "cannot resolve " + host_port + ": " + gai_strerror(status);
        return -1;
    }
    int fd = -1;
    // Addresses are tried in resolver order, and the loop stops at the first one that connects; a
    // failing socket() call also moves on to the next address.
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *error = "cannot connect to " + host_port + ": " + std::strerror(errno);
    }
    return fd;
}

uint64_t line_time_ns(size_t bytes) {
    // Multiplying before dividing keeps the integer result within one nanosecond of the exact line
    // time.
    return bytes * SocketPeer::kBitsPerByte * 1'000'000'000ULL / SocketPeer::kBaud;
}

}  // namespace

// Each complete message leaves decoder_ directly into link_.on_message, on the same thread as the
// loop.
SocketPeer::SocketPeer()
    : link_(*this, *this), decoder_([this](WireType type, std::span<const uint8_t> payload) {
          link_.on_message(type, payload);
      }) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = timer_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &event);
}

SocketPeer::~SocketPeer() {
    if (socket_fd_ >= 0) {
        close(socket_fd_);
    }
    close(timer_fd_);
    close(epoll_fd_);
}

bool SocketPeer::connect(const std::string& address, std::string* error) {
    // rfind with position 0 only matches at the start, so it acts as a prefix test.
    if (address.rfind("unix:", 0) == 0) {
        socket_fd_ = connect_unix(address.substr(5), error);
    } else if (address.rfind("tcp:", 0) == 0) {
        socket_fd_ = connect_tcp(address.substr(4), error);
    } else {
        *error = "expected unix:PATH or tcp:HOST:PORT, got " + address;
        return false;
    }
    if (socket_fd_ < 0) {
        return false;
    }
    // Non-blocking from here on, so flush and receive never stall the loop.
    fcntl(socket_fd_, F_SETFL, fcntl(socket_fd_, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = socket_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket_fd_, &event);
    connected_ = true;
    // link_ is told only after the socket is registered and connected_ is set, so anything it
    // sends at once is written to the socket.
    link_.on_connected();
    return true;
}

void SocketPeer::watch(int fd, std::function<void()> on_readable) {
    // Watching the same fd again replaces its callback; the existing epoll registration stays.
    watched_[fd] = std::move(on_readable);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
}

void SocketPeer::unwatch(int fd) {
    if (watched_.erase(fd) != 0) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    }
}

bool SocketPeer::run() {
    running_ = true;
    epoll_event events[16];
    while (running_ && connected_) {
        // Re-arming and updating interest every round follows timers added or cancelled by
        // callbacks, and tracks whether out_ still holds unsent bytes.
        arm_timer_fd();
        update_interest();
        const int count = epoll_wait(epoll_fd_, events, 16, -1);
        // On EINTR count is -1, so no events are dispatched and the loop waits again.
        if (count < 0 && errno != EINTR) {
            lose_connection();
            break;
        }
        // Dispatch stops once a handler has lost the connection, since the remaining events may
        // name the closed socket.
        for (int i = 0; i < count && connected_; ++i) {
            const int fd = events[i].data.fd;
            const uint32_t what = events[i].events;
            if (fd == timer_fd_) {
                uint64_t expirations;
                (void)!read(timer_fd_, &expirations, sizeof expirations);
                run_due_timers();
            } else if (fd == socket_fd_) {
                if ((what & EPOLLIN) != 0) {
                    receive();
                }
                if (connected_ && (what & EPOLLOUT) != 0) {
                    flush();
                }
                // A hangup is handled after reading and writing, so data that arrived before the
                // close is still decoded.
                if (connected_ && (what & (EPOLLHUP | EPOLLERR)) != 0) {
                    lose_connection();
                }
            } else if (const auto found = watched_.find(fd); found != watched_.end()) {
                // Without this copy, an unwatch from inside the callback would destroy the running
                // std::function stored in the map.
                const std::function<void()> on_readable = found->second;  // it may unwatch
                on_readable();
            }
        }
    }
    // Returns false if the connection was lost, and true if the loop stopped while still
    // connected.
    return connected_;
}

uint64_t SocketPeer::now_ns() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC, the same clock as the timerfd, so absolute deadlines in arm_timer_fd match
    // these readings.
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ULL + now.tv_nsec;
}

Scheduler::TimerId SocketPeer::schedule_in(uint64_t delay_ns, std::function<void()> callback) {
    const TimerId id = ++next_timer_;
    const uint64_t deadline = now_ns() + delay_ns;
    // Equal deadlines are ordered by id, so such timers fire in the order they were scheduled.
    timers_.emplace(std::make_pair(deadline, id), std::move(callback));
    deadlines_.emplace(id, deadline);
    return id;
}

void SocketPeer::cancel(TimerId id) {
    const auto found = deadlines_.find(id);
    if (found == deadlines_.end()) {
        return;
    }
    // Cancelling an id that is unknown or has already fired does nothing, since a fired timer
    // leaves deadlines_ before its callback runs.
    timers_.erase(std::make_pair(found->second, id));
    deadlines_.erase(found);
}

void SocketPeer::run_due_timers() {
    const uint64_t now = now_ns();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        // The timer is removed before its callback runs, so callbacks may schedule or cancel
        // timers freely; a new timer whose deadline is not after now runs in this same pass.
        auto node = timers_.extract(timers_.begin());
        deadlines_.erase(node.key().second);
        node.mapped()();
    }
}

void SocketPeer::arm_timer_fd() {
    itimerspec expiry{};
    if (!timers_.empty()) {
        // An all-zero it_value disarms a timerfd, so a deadline of 0 is raised to 1 ns; a deadline
        // already in the past fires at once. With no timers pending, the timer is disarmed.
        const uint64_t deadline = std::max<uint64_t>(timers_.begin()->first.first, 1);
        expiry.it_value.tv_sec = static_cast<time_t>(deadline / 1'000'000'000ULL);
        expiry.it_value.tv_nsec = static_cast<long>(deadline % 1'000'000'000ULL);
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &expiry, nullptr);
}

void SocketPeer::send_message(WireType type, std::span<const uint8_t> payload) {
    if (!connected_) {
        return;
    }
    wire_encode(type, payload, out_);
    if (type == WireType::Data) {
        // Our transmitter: the bytes follow whatever is still on the line.
        line_free_at_ns_ = std::max(line_free_at_ns_, now_ns()) + line_time_ns(payload.size());
        // There is one idle timer: each Data send moves it to the new end of the line, so
        // on_transmit_idle fires once, after the last message of a burst.
        cancel(idle_timer_);
        idle_timer_ = schedule_in(line_free_at_ns_ - now_ns(), [this] {
            // Cleared first, because the fired id is already gone and a send from on_transmit_idle
            // must not cancel a stale id.
            idle_timer_ = 0;
            link_.on_transmit_idle();
        });
    }
    // Whatever the socket does not take stays in out_, and want_write_ makes the next round wait
    // for EPOLLOUT.
    flush();
}

void SocketPeer::flush() {
    size_t written = 0;
    while (written < out_.size()) {
        const ssize_t sent =
            send(socket_fd_, out_.data() + written, out_.size() - written, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // lose_connection has already cleared out_, so the erase below is skipped.
                lose_connection();
                return;
            }
            break;
        }
        written += static_cast<size_t>(sent);
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(written));
    want_write_ = !out_.empty();
}

void SocketPeer::receive() {
    uint8_t buffer[kReadChunk];
    const ssize_t got = recv(socket_fd_, buffer, sizeof buffer, 0);
    // A return of 0 is an orderly close; EAGAIN and EINTR only mean a spurious wakeup.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        lose_connection();
        return;
    }
    if (got > 0) {
        // The decoder keeps partial headers and payloads between calls, so a message split across
        // reads is reassembled.
        decoder_.feed(std::span(buffer, static_cast<size_t>(got)));
    }
}

void SocketPeer::update_interest() {
    if (!connected_) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (want_write_ ? EPOLLOUT : 0u);
    event.data.fd = socket_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, socket_fd_, &event);
}

void SocketPeer::lose_connection() {
    if (!connected_) {
        return;
    }
    connected_ = false;
    // The socket is removed from epoll before it is closed, and socket_fd_ is reset so the loop's
    // fd comparison no longer matches it.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket_fd_, nullptr);
    close(socket_fd_);
    socket_fd_ = -1;
    // Unsent bytes are dropped; nothing reconnects.
    out_.clear();
    link_.on_disconnected();
}

}  // namespace k40host
