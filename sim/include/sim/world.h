#pragma once
// The world around the core: the simulation clock, timed events of device models, and host
// file descriptors polled while the core sleeps (real time only).
#include <cstdint>

enum class SimClockMode {
    Virtual,  // the CPU is infinitely fast; an idle CPU jumps to the next event
    Real,     // the clock follows the host's monotonic clock
};

void sim_clock_set_mode(SimClockMode mode);  // before sim_cpu_run
SimClockMode sim_clock_mode();
uint64_t sim_clock_now_ns();  // simulated time since the run began

using SimEventId = uint64_t;  // 0 is never a valid id
using SimEventCallback = void (*)(void* context);

// Runs callback(context) in the world at simulated time `at_ns` (or at the next yield point if
// that time has passed). Events at the same time run in the order they were scheduled.
// Scheduling never allocates; at most 8192 events may be pending at once.
SimEventId sim_world_schedule_at(uint64_t at_ns, SimEventCallback callback, void* context);
SimEventId sim_world_schedule_in(uint64_t delay_ns, SimEventCallback callback, void* context);
bool sim_world_cancel(SimEventId id);  // false when it already ran or never existed

// Host descriptors (real time): callback runs in the world when epoll reports `events` on fd.
// In virtual time they are looked at whenever the core idles, and waited for (the clock
// standing still) when nothing but ticks without a kernel deadline lies ahead; a watched
// descriptor means the core is never quiescent.
// At most 64 descriptors.
using SimPollCallback = void (*)(int fd, uint32_t events, void* context);
void sim_world_poll_add(int fd, uint32_t events, SimPollCallback callback, void* context);
void sim_world_poll_modify(int fd, uint32_t events);
void sim_world_poll_remove(int fd);
