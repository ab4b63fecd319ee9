#pragma once
// k40-sim and k40-host as separate programs, as a person runs them: the simulator in virtual
// time with the bench socket (which holds the clock) and the virtual wire, the host tool on the
// wire. The test moves the clock in small steps while the host tool works.
#include <sys/types.h>

#include <string>
#include <vector>

namespace k40test {

// Connects to the Unix socket at `path`, retrying for 5 s while the program that listens on it
// comes up; -1 when it never does.
int connect_unix(const std::string& path);
// One line from the socket `fd` without its newline, what came beyond it kept in `buffer`; ""
// when no whole line came within `timeout_ms` or the peer closed.
std::string read_line(int fd, std::string& buffer, int timeout_ms);

class SimProcess {
public:
    // Starts `k40-sim --time virtual --control ... --link ...` with `extra` options and connects
    // the bench; false when it does not come up.
    bool start(const std::string& sim_path, const std::vector<std::string>& extra = {});
    ~SimProcess();

    // One request line, its reply line ("" when none came).
    std::string request(const std::string& line);
    void advance(int ms);
    const std::string& link_address() const { return link_; }
    // Stops the run; the exit status of k40-sim.
    int stop();

private:
    pid_t pid_ = -1;
    int bench_fd_ = -1;
    std::string link_;
    std::string control_path_;
    std::string buffer_;
};

class HostProcess {
public:
    // Runs `k40-host --link ADDRESS --timeout 0 ARGS...` with its standard output on a pipe.
    bool start(const std::string& host_path, const std::string& link,
               const std::vector<std::string>& args);
    ~HostProcess();

    // Reads what it printed so far, without waiting.
    const std::string& output();
    // Its exit status once it has ended, -1 while it runs.
    int poll_exit();
    // SIGTERM, then its exit status.
    int terminate();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int status_ = -1;
    std::string output_;
};

}  // namespace k40test
