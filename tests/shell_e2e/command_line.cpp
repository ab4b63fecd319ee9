/*
 * Helpers for the real-time shell tests: one quotes text as a single sh word, one runs a command
 * line through popen and collects its standard output and exit status, and RealTimeSim spawns
 * k40-sim with its link socket and log inside a fresh temporary folder, then polls until the
 * socket file appears. The destructor undoes only what start reached: it signals and reaps the
 * process when pid_ was set, and removes the folder when dir_ was set.
 */
#include "command_line.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace shell_e2e {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's
    // becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string capture(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[4096];
    size_t got;
    // Reading to end of file lets the command finish writing before pclose waits for it.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int raw = pclose(pipe);
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

bool RealTimeSim::start(const std::string& sim_path, std::string* error) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/k40-shell-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = "cannot make a scratch folder";
        return false;
    }
    dir_ = pattern;
    socket_ = dir_ / "wire.sock";
    const std::string link = "unix:" + socket_.string();
    const std::string log_path = log().string();
    std::vector<const char*> argv = {sim_path.c_str(), "--link",         link.c_str(),
                                     "--log",          log_path.c_str(), nullptr};
    if (posix_spawn(&pid_, sim_path.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()),
                    environ) != 0) {
        pid_ = -1;
        *error = "cannot start " + sim_path;
        return false;
    }
    // Waits at most 200 × 50 ms, about ten seconds, for k40-sim to create the socket.
    for (int i = 0; i < 200 && !fs::exists(socket_); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socket_)) {
        *error = "k40-sim did not listen";
        // pid_ stays set here, so the destructor still stops the started process.
        return false;
    }
    return true;
}

RealTimeSim::~RealTimeSim() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Blocks until the child has exited, so no zombie outlives the object.
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

}  // namespace shell_e2e
