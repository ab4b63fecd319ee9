/*
 * Launches k40-sim and k40-host as child processes and talks to them. SimProcess forks the
 * simulator, connects to its bench socket and exchanges one JSON line per request through
 * read_line's carried-over buffer. HostProcess gathers the host tool's standard output from a
 * nonblocking pipe. It reaps the tool either by polling or by terminating it; status_ stays -1
 * until then, so its destructor kills only a child not yet reaped.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace k40test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // With -1 the child keeps the parent's standard output.
    if (stdout_fd >= 0) {
        dup2(stdout_fd, STDOUT_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails: the forked copy leaves with 127 instead of running on in the
    // test's code.
    _exit(127);
}

int wait_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137; -1 when
    // waitpid fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int connect_unix(const std::string& path) {
    // 250 attempts 20 ms apart give the listener about 5 s to come up.
    for (int attempt = 0; attempt < 250; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string read_line(int fd, std::string& buffer, int timeout_ms) {
    for (;;) {
        // Bytes after an earlier newline stay in `buffer`, so a line already received is returned
        // without reading the socket.
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        pollfd pfd{fd, POLLIN, 0};
        char chunk[4096];
        // The timeout applies to each wait for data, not to the whole line.
        if (poll(&pfd, 1, timeout_ms) <= 0)
            return "";
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return "";
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

bool SimProcess::start(const std::string& sim_path, const std::vector<std::string>& extra) {
    // Paths carry the test process's id so parallel test processes do not share sockets; stale
    // files from an earlier run are removed first.
    const std::string base = "/tmp/k40_e2e_" + std::to_string(getpid());
    control_path_ = base + "_bench";
    link_ = "unix:" + base + "_wire";
    unlink(control_path_.c_str());
    unlink((base + "_wire").c_str());
    std::vector<std::string> argv = {
        sim_path, "--time", "virtual", "--control", "unix:" + control_path_,
        "--link", link_,    "--log",   "/dev/null"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = spawn(argv, -1);
    bench_fd_ = connect_unix(control_path_);
    return pid_ > 0 && bench_fd_ >= 0;
}

SimProcess::~SimProcess() {
    if (bench_fd_ >= 0)
        close(bench_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(control_path_.c_str());
}

std::string SimProcess::request(const std::string& line) {
    const std::string out = line + "\n";
    // MSG_NOSIGNAL makes a closed bench an error return instead of a SIGPIPE that would end the
    // test process.
    if (send(bench_fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return "";
    }
    return read_line(bench_fd_, buffer_, 10000);
}

void SimProcess::advance(int ms) {
    request("{\"cmd\":\"advance\",\"ms\":" + std::to_string(ms) + "}");
    // The host tool runs on the host's clock: give it a moment to answer what happened.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int SimProcess::stop() {
    request("{\"cmd\":\"stop\"}");
    // Waits with no limit for k40-sim to exit after the stop request; pid_ is cleared so the
    // destructor does not kill it again.
    const int status = wait_status(pid_);
    pid_ = -1;
    return status;
}

bool HostProcess::start(const std::string& host_path, const std::string& link,
                        const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> argv = {host_path, "--link", link, "--timeout", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, pipe_fds[1]);
    close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
    // Nonblocking, so output() stops at the first read that finds the pipe empty instead of
    // waiting for more.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
}

HostProcess::~HostProcess() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
}

const std::string& HostProcess::output() {
    char chunk[4096];
    ssize_t got;
    while ((got = read(out_fd_, chunk, sizeof chunk)) > 0) {
        output_.append(chunk, static_cast<size_t>(got));
    }
    return output_;
}

int HostProcess::poll_exit() {
    if (status_ < 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return status_;
}

int HostProcess::terminate() {
    // Only a still-running tool is signalled; the last output is drained after it has ended.
    if (poll_exit() < 0) {
        kill(pid_, SIGTERM);
        status_ = wait_status(pid_);
    }
    output();
    return status_;
}

}  // namespace k40test
