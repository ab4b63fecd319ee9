#include "k40_host_shell.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

#include "k40host/cli_client.h"

namespace {

constexpr int kExitFailure = 1;
constexpr size_t kReadChunk = 4096;

// Raw mode for as long as it lives: every byte reaches the device as typed (Ctrl+C, Ctrl+D and
// the arrows included), nothing is echoed locally.
class RawTerminal {
public:
    explicit RawTerminal(int fd) : fd_(fd) {
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminal() {
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Signals arrive through a descriptor the peer's loop watches, so they end the session by the
// same path as the escape key.
class StopSignals {
public:
    explicit StopSignals(k40host::SocketPeer& peer) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        sigprocmask(SIG_BLOCK, &signals, &previous_);
        fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ >= 0) {
            peer.watch(fd_, [&peer, fd = fd_] {
                signalfd_siginfo info;
                if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    peer.stop();
                }
            });
        }
    }
    ~StopSignals() {
        if (fd_ >= 0) {
            close(fd_);
        }
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    int fd_ = -1;
    sigset_t previous_{};
};

void write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

class ShellSession {
public:
    ShellSession(k40host::SocketPeer& peer, int input_fd)
        : peer_(peer), link_(peer.link()), client_(link_), input_fd_(input_fd) {
        client_.set_output_handler(
            [](std::span<const uint8_t> output) { write_all(STDOUT_FILENO, output); });
        client_.set_disconnect_handler([this] { finish(); });
        link_.set_sync_handler([this](bool in_sync) { on_sync(in_sync); });
        peer_.watch(input_fd_, [this] { on_input(); });
    }
    ~ShellSession() {
        if (input_open_) {
            close(input_fd_);
        }
    }
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    bool synced() const { return link_.stats().syncs_succeeded > 0; }

private:
    k40host::SocketPeer& peer_;
    k40host::Link& link_;
    k40host::CliClient client_;
    int input_fd_;
    bool input_open_ = true;
    bool spawned_ = false;
    bool leaving_ = false;

    // A shell left over from an earlier host would keep the channel: end it first.
    void on_sync(bool in_sync) {
        if (in_sync && !spawned_) {
            spawned_ = true;
            client_.disconnect();
            client_.spawn();
        }
    }

    void on_input() {
        uint8_t buffer[kReadChunk];
        const ssize_t count = read(input_fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            return;
        }
        if (count <= 0) {
            close(input_fd_);  // also takes it out of the loop
            input_open_ = false;
            leave();
            return;
        }
        std::span<const uint8_t> typed(buffer, static_cast<size_t>(count));
        for (size_t i = 0; i < typed.size(); ++i) {
            if (typed[i] == kShellEscapeKey) {
                send(typed.first(i));
                leave();
                return;
            }
        }
        send(typed);
    }

    void send(std::span<const uint8_t> typed) {
        if (spawned_ && !leaving_) {
            client_.send_input(typed);
        }
    }

    // Tells the device, then stops once the link has sent everything queued.
    void leave() {
        if (leaving_) {
            return;
        }
        leaving_ = true;
        if (!spawned_ || !link_.in_sync()) {
            peer_.stop();
            return;
        }
        client_.disconnect();
        link_.set_idle_handler([this] { peer_.stop(); });
    }

    void finish() {
        const uint8_t line_end[] = {'\r', '\n'};
        write_all(STDOUT_FILENO, line_end);
        peer_.stop();
    }
};

}  // namespace

int k40_host_shell(k40host::SocketPeer& peer, long sync_timeout_ms) {
    const int input_fd = dup(STDIN_FILENO);
    if (input_fd < 0) {
        std::perror("k40-host: standard input");
        return kExitFailure;
    }
    StopSignals signals(peer);
    ShellSession session(peer, input_fd);
    bool timed_out = false;
    if (sync_timeout_ms > 0) {
        peer.schedule_in(static_cast<uint64_t>(sync_timeout_ms) * 1'000'000ULL,
                         [&peer, &session, &timed_out] {
                             if (!session.synced()) {
                                 timed_out = true;
                                 peer.stop();
                             }
                         });
    }

    bool connected;
    {
        RawTerminal terminal(STDIN_FILENO);
        peer.link().request_resync();
        connected = peer.run();
    }
    if (!connected) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    if (timed_out) {
        std::fprintf(stderr, "k40-host: no sync with the chip\n");
        return kExitFailure;
    }
    return 0;
}
