// The link end to end: the firmware (with a test echo on channel 15) as its own program in real
// time, k40-host as another, over the virtual wire's Unix socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The result of one program run: how it ended and everything it printed to standard output.
struct Outcome {
    // A signal is reported the way shells report it, as 128 + the signal number.
    int status;  // exit status, or 128 + signal
    std::string output;
};

// Forks and executes args[0] as a path, since execv does not search PATH. If output_fd is given,
// the child's standard output goes to a pipe whose read end is returned there. A failed pipe
// returns -1.
pid_t spawn(const std::vector<std::string>& args, int* output_fd) {
    int pipe_fds[2] = {-1, -1};
    if (output_fd != nullptr && pipe(pipe_fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (output_fd != nullptr) {
            // Only standard output is redirected. Both pipe ends are then closed in the child so
            // that the one copy left is stdout.
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit leaves the parent's state in the child untouched.
        _exit(127);
    }
    if (output_fd != nullptr) {
        // The parent closes the write end, so reads see end of file once the child and its copies
        // of the pipe have gone.
        close(pipe_fds[1]);
        *output_fd = pipe_fds[0];
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Converts a normal exit to its exit code and a signal death to 128 + the signal number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end, or interrupts it (SIGINT) once `stop_after` shows in its output or
// `timeout_ms` has passed.
Outcome run(const std::vector<std::string>& args, int timeout_ms, const std::string& stop_after) {
    // The output is read until end of file. SIGINT is sent once, when the deadline passes or
    // stop_after appears in the output read so far.
    int fd = -1;
    const pid_t pid = spawn(args, &fd);
    Outcome outcome{-1, {}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool interrupted = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poll_fd{fd, POLLIN, 0};
        // The stop text is searched in the whole output at each turn, so it is found even if it
        // arrived split across reads.
        if (!interrupted &&
            (left.count() <= 0 ||
             (!stop_after.empty() && outcome.output.find(stop_after) != std::string::npos))) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        // Before the interrupt, poll waits at most until the deadline, clamped at 0. After it,
        // each wait allows 2 s for the program to print more and close.
        if (poll(&poll_fd, 1,
                 interrupted ? 2000 : static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            // A quiet 2 s after the interrupt ends the reading. A quiet poll before it just loops
            // back to check the deadline.
            if (interrupted) {
                break;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of file, meaning the program closed its output, or a read error ends the loop.
        if (got <= 0) {
            break;
        }
        outcome.output.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // Reaped only after the pipe is closed, so a program still writing cannot block the test on a
    // full pipe.
    outcome.status = wait_status(pid);
    return outcome;
}

// Polls every 10 ms for up to 500 tries, 5 s in all, until the socket file exists.
bool wait_for_file(const std::string& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(IntercomEndToEnd, K40HostSyncsSendsAndMonitorsOverTheUnixSocket) {
    const std::string dir = testing::TempDir();
    // The process id in the names keeps concurrent runs from sharing a socket or log.
    const std::string socket = dir + "intercom_e2e_" + std::to_string(getpid()) + ".sock";
    const std::string log = dir + "intercom_e2e_" + std::to_string(getpid()) + ".log";
    const std::string link = "unix:" + socket;
    // A socket left from an earlier run is removed first, so the wait below sees only the new one.
    unlink(socket.c_str());
    const pid_t sim = spawn({K40_INTERCOM_ECHO_SIM, link, log, "20000"}, nullptr);
    // The file appearing shows the simulator is listening before any host connects.
    ASSERT_TRUE(wait_for_file(socket));

    // First host: comes into sync with the chip's initial attempts, sends one frame, leaves.
    const Outcome sent = run({K40_HOST, "--link", link, "send", "15", "68656c6c6f"}, 8000, "");
    // With no stop text, the first host runs until it exits by itself within 8 s and must exit
    // with 0.
    EXPECT_EQ(sent.status, 0) << sent.output;
    EXPECT_NE(sent.output.find("sent 5 bytes on channel 15"), std::string::npos) << sent.output;

    // Second host: the chip is still in sync with the first, so the monitor asks for a resync
    // and then sees the chip's frames.
    const Outcome monitor = run({K40_HOST, "--link", link, "monitor"}, 8000,
                                "frame: channel 15 size 8: 62 65 61 63 6f 6e");
    // The monitor does not exit by itself: it is stopped by SIGINT once the echo's frame appears,
    // and must still exit with 0.
    EXPECT_EQ(monitor.status, 0) << monitor.output;
    EXPECT_NE(monitor.output.find("link: connected\nlink: in sync\n"), std::string::npos)
        << monitor.output;
    EXPECT_NE(monitor.output.find("frame: channel 15 size 8: 62 65 61 63 6f 6e"), std::string::npos)
        << monitor.output;
    // No frame on the link may be reported invalid during the resync.
    EXPECT_EQ(monitor.output.find("invalid frame"), std::string::npos) << monitor.output;

    // The simulator is stopped with SIGTERM and must exit with 0. Its log is read only after it
    // has exited.
    kill(sim, SIGTERM);
    EXPECT_EQ(wait_status(sim), 0);
    const std::string firmware_log = read_file(log);
    EXPECT_NE(firmware_log.find("echo: 5 bytes"), std::string::npos) << firmware_log;
    // The firmware must have logged none of these link failures.
    for (const char* error :
         {"Corrupted frame received", "Other side has died", "Externally requested sync failed"}) {
        EXPECT_EQ(firmware_log.find(error), std::string::npos) << firmware_log;
    }
    unlink(socket.c_str());
    unlink(log.c_str());
}

}  // namespace
