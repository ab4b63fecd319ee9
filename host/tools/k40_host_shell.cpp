#include "k40_host_shell.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k40host/cli_client.h"

namespace {

constexpr int kExitFailure = 1;
constexpr size_t kReadChunk = 4096;
// What the device's shell prints when it is ready for the next line.
constexpr std::string_view kPrompt = "917>: ";
// Once standard input has ended, a command that has printed nothing for this long counts as done.
constexpr uint64_t kOutputQuietNs = 1'000'000'000;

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

// Keystrokes go to the device as they come. Input that arrives before the shell is ready (its
// first prompt) waits and goes then. When input is not a terminal (a script), each line feed
// becomes the Enter key (a carriage return), as a terminal in raw mode would send it.
//
// At the end of input the session waits until the output has stopped: the prompt has come back
// once for every line sent, or nothing has been printed for kOutputQuietNs. Only then does it
// send Disconnect, so `printf 'uptime\nfree\n' | k40-host shell` prints both answers.
class ShellSession {
public:
    ShellSession(k40host::SocketPeer& peer, int input_fd)
        : peer_(peer),
          link_(peer.link()),
          client_(link_),
          input_fd_(input_fd),
          translate_line_feeds_(!isatty(input_fd)) {
        client_.set_output_handler([this](std::span<const uint8_t> output) { on_output(output); });
        client_.set_disconnect_handler([this] { finish(); });
        link_.set_sync_handler([this](bool in_sync) { on_sync(in_sync); });
        peer_.watch(input_fd_, [this] { on_input(); });
    }
    ~ShellSession() { close_input(); }
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    bool synced() const { return link_.stats().syncs_succeeded > 0; }

private:
    k40host::SocketPeer& peer_;
    k40host::Link& link_;
    k40host::CliClient client_;
    int input_fd_;
    bool translate_line_feeds_;
    bool input_open_ = true;
    bool input_ended_ = false;
    bool after_carriage_return_ = false;
    bool spawned_ = false;
    bool leaving_ = false;
    std::vector<uint8_t> waiting_input_;  // typed before the shell was spawned
    size_t lines_sent_ = 0;
    size_t prompts_seen_ = 0;
    std::string output_tail_;  // for a prompt split across messages
    k40host::Scheduler::TimerId quiet_timer_ = 0;

    // A shell left over from an earlier host would keep the channel: end it first.
    void on_sync(bool in_sync) {
        if (in_sync && !spawned_) {
            spawned_ = true;
            client_.disconnect();
            client_.spawn();
        }
    }

    bool shell_ready() const { return prompts_seen_ > 0; }

    void on_output(std::span<const uint8_t> output) {
        write_all(STDOUT_FILENO, output);
        output_tail_.append(reinterpret_cast<const char*>(output.data()), output.size());
        for (size_t at = output_tail_.find(kPrompt); at != std::string::npos;
             at = output_tail_.find(kPrompt)) {
            prompts_seen_++;
            output_tail_.erase(0, at + kPrompt.size());
        }
        if (output_tail_.size() >= kPrompt.size()) {
            output_tail_.erase(0, output_tail_.size() - (kPrompt.size() - 1));
        }
        if (shell_ready() && !waiting_input_.empty()) {
            const std::vector<uint8_t> keys = std::move(waiting_input_);
            waiting_input_.clear();
            send(keys);
        }
        if (input_ended_ && shell_ready() && !leaving_) {
            // The motd's prompt and one per line sent: every command has finished.
            if (prompts_seen_ > lines_sent_) {
                leave();
                return;
            }
            wait_for_quiet_output();
        }
    }

    void on_input() {
        uint8_t buffer[kReadChunk];
        const ssize_t count = read(input_fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            return;
        }
        if (count <= 0) {
            end_of_input();
            return;
        }
        std::span<const uint8_t> typed(buffer, static_cast<size_t>(count));
        for (size_t i = 0; i < typed.size(); ++i) {
            if (typed[i] == kShellEscapeKey) {
                take(typed.first(i));
                close_input();
                leave();
                return;
            }
        }
        take(typed);
    }

    void close_input() {
        if (input_open_) {
            peer_.unwatch(input_fd_);
            close(input_fd_);
            input_open_ = false;
        }
    }

    void end_of_input() {
        close_input();
        input_ended_ = true;
        if (!shell_ready()) {
            return;  // what was typed goes once the shell is there
        }
        if (prompts_seen_ > lines_sent_) {
            leave();
            return;
        }
        wait_for_quiet_output();
    }

    void wait_for_quiet_output() {
        peer_.cancel(quiet_timer_);
        quiet_timer_ = peer_.schedule_in(kOutputQuietNs, [this] {
            quiet_timer_ = 0;
            leave();
        });
    }

    void take(std::span<const uint8_t> typed) {
        std::vector<uint8_t> keys;
        keys.reserve(typed.size());
        for (const uint8_t byte : typed) {
            if (translate_line_feeds_ && byte == '\n') {
                if (!after_carriage_return_) {
                    keys.push_back('\r');
                }
                after_carriage_return_ = false;
                continue;
            }
            after_carriage_return_ = byte == '\r';
            keys.push_back(byte);
        }
        if (!shell_ready()) {
            waiting_input_.insert(waiting_input_.end(), keys.begin(), keys.end());
            return;
        }
        send(keys);
    }

    void send(std::span<const uint8_t> keys) {
        if (leaving_ || keys.empty()) {
            return;
        }
        for (const uint8_t byte : keys) {
            lines_sent_ += byte == '\r' ? 1 : 0;
        }
        client_.send_input(keys);
    }

    // Tells the device, then stops once the link has sent everything queued.
    void leave() {
        if (leaving_) {
            return;
        }
        leaving_ = true;
        peer_.cancel(quiet_timer_);
        quiet_timer_ = 0;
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
