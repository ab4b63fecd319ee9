// The simulation clock: nanoseconds since the run began, either virtual (moved only by the
// CPU when it idles or spins) or following the host's monotonic clock.
#include <ctime>

#include "cpu_internal.h"

namespace sim {
namespace {

// Real time reads the host clock only every this many yield points, so that a yield point
// stays far cheaper than clock_gettime.
constexpr uint32_t kYieldsPerClockRead = 64;

struct ClockState {
    SimClockMode mode = SimClockMode::Virtual;
    uint64_t real_origin_ns = 0;
    uint32_t yields_until_read = kYieldsPerClockRead;
};
ClockState g_clock;

uint64_t host_monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

void clock_start_run() {
    g_hot.now_ns = 0;
    g_clock.real_origin_ns = host_monotonic_ns();
    g_clock.yields_until_read = kYieldsPerClockRead;
}

void clock_end_run() {
    g_clock.mode = SimClockMode::Virtual;
}

void clock_refresh() {
    if (g_clock.mode == SimClockMode::Real && cpu_running()) {
        const uint64_t now = host_monotonic_ns() - g_clock.real_origin_ns;
        if (now > g_hot.now_ns) {
            g_hot.now_ns = now;
        }
    }
}

void clock_refresh_now_and_then() {
    if (g_clock.mode == SimClockMode::Real && --g_clock.yields_until_read == 0) {
        g_clock.yields_until_read = kYieldsPerClockRead;
        clock_refresh();
    }
}

void clock_jump_to(uint64_t at_ns) {
    if (at_ns > g_hot.now_ns) {
        g_hot.now_ns = at_ns;
    }
}

bool clock_is_virtual() {
    return g_clock.mode == SimClockMode::Virtual;
}

}  // namespace sim

using namespace sim;

void sim_clock_set_mode(SimClockMode mode) {
    if (cpu_running()) {
        fatal("the clock mode is chosen before sim_cpu_run");
    }
    g_clock.mode = mode;
}

SimClockMode sim_clock_mode() {
    return g_clock.mode;
}

uint64_t sim_clock_now_ns() {
    clock_refresh();
    return g_hot.now_ns;
}
