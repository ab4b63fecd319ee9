/*
 * Runs firmware on the simulated core for one launch: it sets the clock mode, turns SIGINT and
 * SIGTERM into a stop in real-time mode through a signal descriptor the world polls, and schedules
 * a timed stop. It then opens the connections, runs boot, and closes the connections and the
 * descriptor again, in that order.
 */
#include "simulator/launcher.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

void stop_run(void*) {
    sim_cpu_stop(0);
}

// The signals arrive through a descriptor that the idle CPU polls.
void on_signal(int fd, uint32_t, void*) {
    signalfd_siginfo info;
    if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        sim_cpu_stop(0);
    }
}

int watch_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocking is needed so the two signals queue on the descriptor instead of ending the process.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0) {
        sim_world_poll_add(fd, EPOLLIN, on_signal, nullptr);
    }
    return fd;
}

}  // namespace

bool sim_launch(const SimLaunchOptions& options, void (*boot)(void* arg), void* arg,
                SimRunResult* result, std::string* error) {
    sim_clock_set_mode(options.mode);
    const int signal_fd = options.mode == SimClockMode::Real ? watch_stop_signals() : -1;
    if (options.run_ms >= 0) {
        // The factor turns milliseconds into nanoseconds: a run_ms of 250 schedules the stop at
        // 250'000'000.
        sim_world_schedule_at(static_cast<uint64_t>(options.run_ms) * 1'000'000ULL, stop_run,
                              nullptr);
    }
    bool launched = sim_connections_open(options.connections, error);
    if (launched) {
        std::fflush(stdout);
        *result = sim_cpu_run(boot, arg);
    }
    sim_connections_close();
    if (signal_fd >= 0) {
        close(signal_fd);
    }
    return launched;
}
