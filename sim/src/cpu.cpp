// The run of the simulated core: start and end of a run, yield points, WFI and the requests
// (stop, halt) that end a run from any context.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cpu_internal.h"

namespace sim {

HotState g_hot;

namespace {

struct RunState {
    bool running = false;
    bool in_world = false;
    bool exception_check = false;
    std::atomic<bool> stop_requested{false};
    std::atomic<int> stop_code{0};
    SimRunResult result = SimRunResult::Returned;
    bool (*deadline_probe)() = nullptr;
    std::jmp_buf unwind;
    pthread_t core_thread{};  // the host thread that runs the core
};
RunState g_run;

static_assert(std::atomic<bool>::is_always_lock_free, "sim_cpu_stop must be signal-safe");

bool firmware_active() {
    return g_run.running && !g_run.in_world;
}

void start_run() {
    g_run.running = true;
    g_run.core_thread = pthread_self();
    g_run.in_world = false;
    g_run.exception_check = true;
    g_run.stop_requested = false;
    g_run.stop_code = 0;
    g_run.result = SimRunResult::Returned;
    clock_start_run();
    nvic_start_run();
    context_start_run();
    cpu_update_attention();
}

// Everything the world and the interrupt controller hold belongs to this run; what is set up
// between runs (handlers, events, descriptors) belongs to the next one. The clock keeps its
// final value so that callers can read when the run ended.
void end_run() {
    g_run.running = false;
    g_run.in_world = false;
    events_reset();
    systick_reset();
    poll_reset();
    nvic_reset();
    clock_end_run();
    cpu_update_attention();
}

void yield_slow() {
    clock_refresh_now_and_then();
    events_run_due();
    if (g_run.exception_check) {
        g_run.exception_check = false;
        nvic_take_pending();
    }
    cpu_check_stop();
    cpu_update_attention();
}

// Nothing timed lies ahead that could make an exception pending, except SysTick, and the
// kernel says no task will do anything on a tick.
bool nothing_timed_ahead() {
    const std::size_t events = events_pending_count();
    if (events == 0) {
        return true;
    }
    if (events == 1 && systick_is_scheduled()) {
        return g_run.deadline_probe == nullptr || !g_run.deadline_probe();
    }
    return false;
}

// With host descriptors watched, an idle core with nothing timed ahead waits for them without
// moving the clock; otherwise it only looks at them before jumping to the next event.
void idle_virtual() {
    const bool idle_for_good = nothing_timed_ahead();
    if (idle_for_good && !poll_has_descriptors()) {
        report("sim: nothing can ever happen again at %llu ms",
               static_cast<unsigned long long>(g_hot.now_ns / 1'000'000));
        cpu_leave_run(SimRunResult::Quiescent);
    }
    if (poll_has_descriptors()) {
        poll_wait(idle_for_good ? kNever : 0);
    }
    if (!idle_for_good) {
        clock_jump_to(events_next_due_ns());
    }
}

// A host sleep costs tens of microseconds, more than device models may leave between their
// events (a UART at 11.25 Mbaud moves a byte every 0.9 us): shorter waits are spun, looking at
// the host descriptors every so often.
constexpr uint64_t kSpinBelowNs = 100'000;
constexpr uint64_t kSpinPollEveryNs = 20'000;
uint64_t last_spin_poll_ns;

void idle_real() {
    const uint64_t next = events_next_due_ns();
    const uint64_t now = g_hot.now_ns;
    const uint64_t wait = next == kNever ? kNever : (next > now ? next - now : 0);
    if (wait >= kSpinBelowNs) {
        poll_wait(wait);
    } else if (now - last_spin_poll_ns >= kSpinPollEveryNs || now < last_spin_poll_ns) {
        last_spin_poll_ns = now;
        poll_wait(0);
    }
    clock_refresh();
}

}  // namespace

// Formats into a static buffer and writes it at once: stdio's unbuffered stderr path wants
// several KiB of stack, more than a small task's host stack may have left.
void report(const char* format, ...) {
    static char line[256];
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    std::size_t size = length < 0 ? 0 : std::min<std::size_t>(length, sizeof line - 2);
    line[size++] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, size);
}

void fatal(const char* format, ...) {
    static char message[200];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    report("sim: %s", message);
    std::abort();
}

bool cpu_running() {
    return g_run.running;
}
bool cpu_in_world() {
    return g_run.in_world;
}

void cpu_update_attention() {
    if (!firmware_active()) {
        g_hot.attention_ns = kNever;
    } else if (!clock_is_virtual() || g_run.exception_check || g_run.stop_requested) {
        g_hot.attention_ns = 0;
    } else {
        g_hot.attention_ns = events_next_due_ns();
    }
}

void cpu_request_exception_check() {
    g_run.exception_check = true;
    cpu_update_attention();
}

void cpu_check_stop() {
    if (g_run.stop_requested && firmware_active()) {
        cpu_leave_run(SimRunResult::Stopped);
    }
}

void cpu_leave_run(SimRunResult result) {
    g_run.result = result;
    context_abandon_to_boot();
    cpu_unwind_to_run();
}

void cpu_unwind_to_run() {
    std::longjmp(g_run.unwind, 1);
}

WorldTurn::WorldTurn() : was_in_world_(g_run.in_world) {
    g_run.in_world = true;
    g_hot.attention_ns = kNever;
}

WorldTurn::~WorldTurn() {
    g_run.in_world = was_in_world_;
    cpu_update_attention();
}

}  // namespace sim

using namespace sim;

SimRunResult sim_cpu_run(void (*boot)(void* arg), void* arg) {
    if (g_run.running) {
        fatal("sim_cpu_run called while a run is in progress");
    }
    start_run();
    // The boot function runs on the caller's stack; a run that ends from deeper down (halt,
    // stop, quiescence) comes back here with longjmp, abandoning the frames in between.
    if (setjmp(g_run.unwind) == 0) {
        boot(arg);
        g_run.result = g_run.stop_requested ? SimRunResult::Stopped : SimRunResult::Returned;
    }
    end_run();
    return g_run.result;
}

int sim_cpu_stop_code() {
    return g_run.stop_code;
}

void sim_cpu_stop(int code) {
    g_run.stop_code = code;
    g_run.stop_requested = true;
    g_hot.attention_ns = 0;
    poll_wake();
}

void sim_cpu_halt() {
    if (!g_run.running) {
        fatal("sim_cpu_halt called outside a run");
    }
    cpu_leave_run(SimRunResult::Halted);
}

bool sim_cpu_is_running() {
    return g_run.running;
}

bool sim_cpu_in_firmware() {
    // Other host threads (a test's helper thread, a library's worker) are never firmware.
    return firmware_active() && pthread_equal(pthread_self(), g_run.core_thread);
}

void sim_cpu_set_deadline_probe(bool (*has_deadline)()) {
    g_run.deadline_probe = has_deadline;
}

void sim_cpu_yield_point() {
    if (g_hot.now_ns < g_hot.attention_ns) [[likely]] {
        return;
    }
    yield_slow();
}

void sim_cpu_wait_for_interrupt() {
    if (!firmware_active()) {
        return;
    }
    for (;;) {
        clock_refresh();
        events_run_due();
        if (nvic_has_takeable()) {
            g_run.exception_check = false;
            nvic_take_pending();
            cpu_check_stop();
            cpu_update_attention();
            return;
        }
        if (nvic_wakes_masked_wfi()) {
            return;
        }
        cpu_check_stop();
        if (clock_is_virtual()) {
            idle_virtual();
        } else {
            idle_real();
        }
    }
}

void sim_cpu_spin(uint64_t ns) {
    if (!firmware_active()) {
        return;
    }
    if (clock_is_virtual()) {
        clock_jump_to(g_hot.now_ns + ns);
    } else {
        clock_refresh();
    }
    sim_cpu_yield_point();
}
