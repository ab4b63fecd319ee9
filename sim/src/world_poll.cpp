// Host descriptors watched while the core sleeps. One epoll set holds the device models'
// descriptors and an eventfd that sim_cpu_stop writes to, so that a stop (even from a signal
// handler) ends a sleep at once.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cpu_internal.h"

namespace sim {
namespace {

// Watches host descriptors for the device models through one lazily created epoll set that also
// holds a nonblocking eventfd. poll_wait blocks until a watched descriptor is ready, the timeout
// passes, or poll_wake writes the eventfd, then runs each ready descriptor's callback; readiness
// on the eventfd is only drained. Watches live in a fixed array searched by descriptor and kept in
// step with the epoll set by the add, modify and remove functions. poll_reset empties both between
// runs but keeps the epoll set and the eventfd.
constexpr int kMaxWatches = 64;
// Ready descriptors beyond this count in one wait are left for a later wait.
constexpr int kEventsPerWait = 16;

struct Watch {
    int fd;
    SimPollCallback callback;
    void* context;
};

struct PollState {
    int epoll_fd = -1;
    int wake_fd = -1;
    Watch watches[kMaxWatches];
    int watch_count = 0;
    // Set once epoll_pwait2 has failed with ENOSYS, so later waits go straight to millisecond
    // epoll_wait.
    bool pwait2_missing = false;
};
PollState g_poll;

void ensure_epoll() {
    if (g_poll.epoll_fd >= 0) {
        return;
    }
    g_poll.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    g_poll.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_poll.epoll_fd < 0 || g_poll.wake_fd < 0) {
        fatal("cannot create the host poll set (errno %d)", errno);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The data field carries the descriptor itself; dispatch tells the eventfd from watches by it.
    event.data.fd = g_poll.wake_fd;
    epoll_ctl(g_poll.epoll_fd, EPOLL_CTL_ADD, g_poll.wake_fd, &event);
}

int find_watch(int fd) {
    for (int i = 0; i < g_poll.watch_count; ++i) {
        if (g_poll.watches[i].fd == fd) {
            return i;
        }
    }
    return -1;
}

void control(int operation, int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(g_poll.epoll_fd, operation, fd, &event) != 0) {
        fatal("epoll_ctl(%d) on descriptor %d failed (errno %d)", operation, fd, errno);
    }
}

int wait_for(epoll_event* events, uint64_t timeout_ns) {
    // kNever means nothing is scheduled: wait without a timeout.
    if (timeout_ns == kNever) {
        return epoll_wait(g_poll.epoll_fd, events, kEventsPerWait, -1);
    }
    if (!g_poll.pwait2_missing) {
        const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000u),
                               static_cast<long>(timeout_ns % 1'000'000'000u)};
        const int count = epoll_pwait2(g_poll.epoll_fd, events, kEventsPerWait, &timeout, nullptr);
        // Other failures, such as an interrupted wait, are returned as they are; poll_wait then
        // dispatches nothing.
        if (count >= 0 || errno != ENOSYS) {
            return count;
        }
        g_poll.pwait2_missing = true;
    }
    // Rounded up so the fallback never wakes before the deadline: 1,500,000 ns gives 2 ms, not 1.
    const uint64_t timeout_ms = (timeout_ns + 999'999u) / 1'000'000u;
    return epoll_wait(g_poll.epoll_fd, events, kEventsPerWait, static_cast<int>(timeout_ms));
}

void drain_wake() {
    uint64_t count = 0;
    // Each read returns and clears the eventfd counter; because the descriptor is nonblocking, the
    // loop ends once it is empty.
    while (read(g_poll.wake_fd, &count, sizeof count) > 0) {
    }
}

void dispatch(const epoll_event& event) {
    if (event.data.fd == g_poll.wake_fd) {
        drain_wake();
        return;
    }
    const int index = find_watch(event.data.fd);
    if (index < 0) {
        return;  // removed by an earlier callback of the same wait
    }
    // Copied because the callback may add or remove watches, and removal moves the last watch into
    // the freed entry.
    const Watch watch = g_poll.watches[index];
    WorldTurn turn;
    watch.callback(watch.fd, event.events, watch.context);
}

}  // namespace

bool poll_has_descriptors() {
    return g_poll.watch_count > 0;
}

void poll_wait(uint64_t timeout_ns) {
    ensure_epoll();
    epoll_event events[kEventsPerWait];
    const int count = wait_for(events, timeout_ns);
    for (int i = 0; i < count; ++i) {
        dispatch(events[i]);
    }
}

void poll_wake() {
    if (g_poll.wake_fd >= 0) {
        const uint64_t one = 1;
        // The result is ignored; the eventfd is readable after any earlier write anyway. Before
        // the first wait there is no eventfd, and the wake is dropped.
        [[maybe_unused]] const ssize_t written = write(g_poll.wake_fd, &one, sizeof one);
    }
}

void poll_reset() {
    for (int i = 0; i < g_poll.watch_count; ++i) {
        epoll_ctl(g_poll.epoll_fd, EPOLL_CTL_DEL, g_poll.watches[i].fd, nullptr);
    }
    g_poll.watch_count = 0;
    if (g_poll.wake_fd >= 0) {
        // Pending wakes are drained so a stop raised before the reset does not end the next run's
        // first sleep.
        drain_wake();
    }
}

}  // namespace sim

using namespace sim;

void sim_world_poll_add(int fd, uint32_t events, SimPollCallback callback, void* context) {
    // A descriptor that is already watched, or a null callback, is fatal.
    if (callback == nullptr || find_watch(fd) >= 0) {
        fatal("descriptor %d is already watched or has no callback", fd);
    }
    if (g_poll.watch_count == kMaxWatches) {
        fatal("more than %d host descriptors watched", kMaxWatches);
    }
    ensure_epoll();
    // The watch is recorded only after epoll accepts the descriptor; a refusal is fatal.
    control(EPOLL_CTL_ADD, fd, events);
    g_poll.watches[g_poll.watch_count++] = Watch{fd, callback, context};
}

void sim_world_poll_modify(int fd, uint32_t events) {
    if (find_watch(fd) < 0) {
        fatal("descriptor %d is not watched", fd);
    }
    control(EPOLL_CTL_MOD, fd, events);
}

void sim_world_poll_remove(int fd) {
    const int index = find_watch(fd);
    // Removing a descriptor that is not watched does nothing.
    if (index < 0) {
        return;
    }
    epoll_ctl(g_poll.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    // Swap-removal: the last watch takes this entry, so watch order is not kept.
    g_poll.watches[index] = g_poll.watches[--g_poll.watch_count];
}
