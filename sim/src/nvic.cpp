// The interrupt controller and exception entry: pending and enable bits, priorities, PRIMASK,
// BASEPRI, and taking exceptions as nested plain calls on the interrupted context's stack.
#include <algorithm>

#include "cpu_internal.h"

namespace sim {
namespace {

constexpr uint32_t kExceptionCount = SimExceptionIrq0 + kSimIrqCount;
constexpr uint32_t kWords = (kExceptionCount + 63) / 64;
// Only the top kSimNvicPriorityBits of a priority byte survive; with 3 bits, 0xFF << 5 truncated
// to eight bits is 0xE0, so a written 0x5F is stored as 0x40.
constexpr uint8_t kPriorityMask = static_cast<uint8_t>(0xFF << (8 - kSimNvicPriorityBits));
// Priorities are held as int16_t so that the fixed negative priorities of NMI and HardFault sort
// above every configurable 0..255 and thread mode sits at 256; a lower number is more urgent.
constexpr int16_t kNoActivePriority = 256;  // thread mode: below every exception
constexpr int16_t kNmiPriority = -2;
constexpr int16_t kHardFaultPriority = -1;
constexpr uint64_t kSystemExceptionBits = 0xFFFCu;  // 2..15 are always enabled

struct NvicState {
    SimHandler handlers[kExceptionCount];
    uint8_t priorities[kExceptionCount];
    uint64_t pending[kWords];
    uint64_t enabled[kWords];
    uint32_t primask;
    uint32_t basepri;
    ExecutionState execution;  // of the running context; saved on its own stack across calls
    // Accumulates the clock time spent with a nonzero IPSR; handler_entered_ns is when thread mode
    // was last left.
    uint64_t handler_ns;
    uint64_t handler_entered_ns;
};
NvicState g_nvic;

void check_exception(uint32_t exception) {
    if (exception < SimExceptionNmi || exception >= kExceptionCount) {
        fatal("exception number %u out of range", exception);
    }
}

void check_irq(uint32_t irq) {
    if (irq >= kSimIrqCount) {
        fatal("irq %u out of range", irq);
    }
}

// Gives the bit inside the exception's word; callers pick the word with exception / 64, so
// exception 70 is bit 6 of word 1.
uint64_t bit(uint32_t exception) {
    return uint64_t{1} << (exception % 64);
}

int16_t priority_of(uint32_t exception) {
    switch (exception) {
        case SimExceptionNmi:
            return kNmiPriority;
        case SimExceptionHardFault:
            return kHardFaultPriority;
        default:
            return g_nvic.priorities[exception];
    }
}

// Gives the ceiling a pending exception must beat. BASEPRI 0 masks nothing; otherwise it lowers
// the ceiling to its value. PRIMASK lowers it to 0, so only NMI and HardFault pass. In thread mode
// with BASEPRI 0x40 the ceiling is 64: a pending 0x80 waits and a pending 0x20 is taken.
int16_t execution_priority(bool with_primask) {
    int16_t priority = g_nvic.execution.active_priority;
    if (g_nvic.basepri != 0) {
        priority = std::min<int16_t>(priority, static_cast<int16_t>(g_nvic.basepri));
    }
    if (with_primask && g_nvic.primask != 0) {
        priority = std::min<int16_t>(priority, 0);
    }
    return priority;
}

// The most urgent pending, enabled exception more urgent than `ceiling`, or 0; equal priorities
// go to the lower exception number, as on the core.
uint32_t most_urgent_above(int16_t ceiling) {
    uint32_t chosen = 0;
    // Starting at the ceiling with a strict compare means a priority equal to the ceiling is never
    // chosen.
    int16_t chosen_priority = ceiling;
    for (uint32_t word = 0; word < kWords; ++word) {
        uint64_t candidates = g_nvic.pending[word] & g_nvic.enabled[word];
        while (candidates != 0) {
            const uint32_t exception =
                word * 64 + static_cast<uint32_t>(__builtin_ctzll(candidates));
            // Clears the lowest set bit, so each candidate is visited once.
            candidates &= candidates - 1;
            const int16_t priority = priority_of(exception);
            if (priority < chosen_priority) {
                chosen = exception;
                chosen_priority = priority;
            }
        }
    }
    return chosen;
}

// The timer changes only on a switch between thread and handler mode, so time in nested handlers
// is counted once.
void set_ipsr(uint32_t ipsr) {
    const bool was_handler = g_nvic.execution.ipsr != 0;
    const bool is_handler = ipsr != 0;
    if (was_handler != is_handler) {
        const uint64_t now = sim_clock_now_ns();
        if (is_handler) {
            g_nvic.handler_entered_ns = now;
        } else {
            g_nvic.handler_ns += now - g_nvic.handler_entered_ns;
        }
    }
    g_nvic.execution.ipsr = ipsr;
}

void call_handler(uint32_t exception) {
    const SimHandler handler = g_nvic.handlers[exception];
    // sim_cpu_halt leaves the run by longjmp, so handler() is never reached with nullptr.
    if (handler == nullptr) {
        report("sim: no handler for exception %u", exception);
        sim_cpu_halt();
    }
    // The interrupted state lives in this frame, on the interrupted context's own stack, so a
    // PendSV handler that switches contexts finds it again when its context resumes.
    const ExecutionState interrupted = g_nvic.execution;
    set_ipsr(exception);
    // The taken exception's priority becomes the ceiling, so nvic_take_pending, when called from
    // inside this handler, only preempts with something more urgent.
    g_nvic.execution.active_priority = priority_of(exception);
    g_nvic.execution.active_depth = static_cast<uint16_t>(interrupted.active_depth + 1);
    handler();
    nvic_restore_execution_state(interrupted);
}

// Yield point after a register write that may have made an exception takeable, as the core
// takes it right after the write.
void written_from_firmware() {
    // The request sets attention_ns to 0, so the yield point that follows takes the slow path at
    // once.
    cpu_request_exception_check();
    sim_cpu_yield_point();
}

}  // namespace

ExecutionState nvic_execution_state() {
    return g_nvic.execution;
}

void nvic_restore_execution_state(const ExecutionState& state) {
    set_ipsr(state.ipsr);
    g_nvic.execution.active_priority = state.active_priority;
    g_nvic.execution.active_depth = state.active_depth;
}

void nvic_enter_thread_mode() {
    nvic_restore_execution_state(ExecutionState{0, kNoActivePriority, 0});
}

bool nvic_may_switch_context() {
    const ExecutionState& state = g_nvic.execution;
    // An active depth of 1 means no other handler is nested beneath PendSV.
    return state.ipsr == 0 || (state.ipsr == SimExceptionPendSv && state.active_depth == 1);
}

bool nvic_has_takeable() {
    return most_urgent_above(execution_priority(true)) != 0;
}

// PRIMASK is left out of the ceiling here, but BASEPRI and the active priority still apply.
bool nvic_wakes_masked_wfi() {
    return g_nvic.primask != 0 && most_urgent_above(execution_priority(false)) != 0;
}

// Takes exceptions one after another until none beats the ceiling; once a handler returns, the
// restored priority lets pending exceptions of lower urgency through. cpu_check_stop between
// handlers leaves the run when a stop was requested.
void nvic_take_pending() {
    for (;;) {
        const uint32_t exception = most_urgent_above(execution_priority(true));
        if (exception == 0) {
            return;
        }
        // The bit is cleared before the call, so a handler that sets it again is taken again.
        g_nvic.pending[exception / 64] &= ~bit(exception);
        call_handler(exception);
        cpu_check_stop();
    }
}

// Handlers, priorities, pending and enable bits set up between runs carry into the run; only the
// masks, the execution state and the handler time start fresh.
void nvic_start_run() {
    g_nvic.primask = 0;
    g_nvic.basepri = 0;
    g_nvic.execution = ExecutionState{0, kNoActivePriority, 0};
    g_nvic.handler_ns = 0;
    g_nvic.enabled[0] |= kSystemExceptionBits;
}

void nvic_reset() {
    const uint64_t handler_ns = g_nvic.handler_ns;  // still readable after the run
    // Clears everything, handlers included; only handler_ns is carried over.
    g_nvic = NvicState{};
    g_nvic.execution = ExecutionState{0, kNoActivePriority, 0};
    g_nvic.handler_ns = handler_ns;
}

uint64_t nvic_handler_ns() {
    return g_nvic.handler_ns;
}

}  // namespace sim

using namespace sim;

void sim_nvic_set_handler(uint32_t exception, SimHandler handler) {
    check_exception(exception);
    g_nvic.handlers[exception] = handler;
}

void sim_nvic_set_exception_priority(uint32_t exception, uint8_t priority) {
    check_exception(exception);
    if (exception == SimExceptionNmi || exception == SimExceptionHardFault) {
        fatal("the priority of exception %u is fixed", exception);
    }
    // The new priority may now beat the ceiling, hence the check request.
    g_nvic.priorities[exception] = priority & kPriorityMask;
    cpu_request_exception_check();
}

uint8_t sim_nvic_get_exception_priority(uint32_t exception) {
    check_exception(exception);
    return g_nvic.priorities[exception];
}

void sim_nvic_enable_irq(uint32_t irq) {
    check_irq(irq);
    const uint32_t exception = SimExceptionIrq0 + irq;
    g_nvic.enabled[exception / 64] |= bit(exception);
    written_from_firmware();
}

void sim_nvic_disable_irq(uint32_t irq) {
    check_irq(irq);
    const uint32_t exception = SimExceptionIrq0 + irq;
    // Disabling and clearing pending can only make fewer exceptions takeable, so no check is
    // requested.
    g_nvic.enabled[exception / 64] &= ~bit(exception);
}

bool sim_nvic_is_irq_enabled(uint32_t irq) {
    check_irq(irq);
    const uint32_t exception = SimExceptionIrq0 + irq;
    return (g_nvic.enabled[exception / 64] & bit(exception)) != 0;
}

void sim_nvic_set_pending(uint32_t exception) {
    check_exception(exception);
    g_nvic.pending[exception / 64] |= bit(exception);
    written_from_firmware();
}

void sim_nvic_clear_pending(uint32_t exception) {
    check_exception(exception);
    g_nvic.pending[exception / 64] &= ~bit(exception);
}

bool sim_nvic_is_pending(uint32_t exception) {
    check_exception(exception);
    return (g_nvic.pending[exception / 64] & bit(exception)) != 0;
}

uint32_t sim_cpu_get_primask() {
    return g_nvic.primask;
}

void sim_cpu_set_primask(uint32_t primask) {
    const uint32_t previous = g_nvic.primask;
    // Only bit 0 is kept, and a check is needed only when masking goes from on to off.
    g_nvic.primask = primask & 1u;
    if (previous != 0 && g_nvic.primask == 0) {
        written_from_firmware();
    }
}

uint32_t sim_cpu_get_basepri() {
    return g_nvic.basepri;
}

void sim_cpu_set_basepri(uint32_t basepri) {
    const uint32_t previous = g_nvic.basepri;
    g_nvic.basepri = basepri & 0xFFu;
    // A larger BASEPRI is a less urgent ceiling: going from 0x40 to 0x80 newly admits priorities
    // 0x40..0x7F.
    const bool lowered = previous != 0 && (g_nvic.basepri == 0 || g_nvic.basepri > previous);
    if (lowered) {
        written_from_firmware();
    }
}

uint32_t sim_cpu_get_ipsr() {
    return g_nvic.execution.ipsr;
}

uint64_t sim_cpu_handler_cycles() {
    uint64_t ns = g_nvic.handler_ns;
    // The time of the handler still running is added on top of the completed handler time.
    if (g_nvic.execution.ipsr != 0) {
        ns += sim_clock_now_ns() - g_nvic.handler_entered_ns;
    }
    // Whole microseconds and the remaining nanoseconds are converted separately; at 64 cycles per
    // microsecond, 2500 ns gives 2*64 + 500*64/1000 = 160 cycles.
    return ns / 1000 * (kSimCpuHz / 1'000'000) + ns % 1000 * (kSimCpuHz / 1'000'000) / 1000;
}
