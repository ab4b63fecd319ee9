#pragma once
// What the simulator's modules share among themselves; nothing here is part of the public API.
#include <cstddef>
#include <cstdint>

#include "sim/cpu.h"
#include "sim/world.h"

namespace sim {

inline constexpr uint64_t kNever = UINT64_MAX;

// The two words every yield point reads. A yield point does nothing while now_ns is below
// attention_ns, so in virtual time an idle yield point is one compare and one branch.
struct HotState {
    uint64_t now_ns = 0;
    uint64_t attention_ns = kNever;
};
extern HotState g_hot;

// --- cpu.cpp: the run, its requests and the world's turn ---
// One line on stderr; `fatal` adds "sim: " and aborts (misuse of the simulator itself).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool cpu_running();
bool cpu_in_world();
void cpu_update_attention();         // recompute attention_ns after any change of what is due
void cpu_request_exception_check();  // something may have become takeable
void cpu_check_stop();               // leaves the run when a stop was requested
[[noreturn]] void cpu_leave_run(SimRunResult result);
[[noreturn]] void cpu_unwind_to_run();  // from the boot context: back into sim_cpu_run

// Marks the world's turn: device-model callbacks run outside firmware context.
class WorldTurn {
public:
    WorldTurn();
    ~WorldTurn();
    WorldTurn(const WorldTurn&) = delete;
    WorldTurn& operator=(const WorldTurn&) = delete;

private:
    bool was_in_world_;
};

// --- clock.cpp ---
void clock_start_run();
void clock_end_run();
void clock_refresh();                // real time: reads the host clock
void clock_refresh_now_and_then();   // real time: reads the host clock every few calls
void clock_jump_to(uint64_t at_ns);  // virtual time only
bool clock_is_virtual();

// --- world_events.cpp ---
uint64_t events_next_due_ns();  // kNever when there is none
void events_run_due();
std::size_t events_pending_count();
void events_reset();
SimEventId events_schedule(uint64_t at_ns, SimEventCallback callback, void* context);

// --- world_poll.cpp ---
bool poll_has_descriptors();
// Waits up to timeout_ns (kNever: without limit) for host descriptors and runs their callbacks.
void poll_wait(uint64_t timeout_ns);
void poll_wake();  // makes a running poll_wait return (async-signal-safe)
void poll_reset();

// --- nvic.cpp ---
struct ExecutionState {
    uint32_t ipsr;
    int16_t active_priority;
    uint16_t active_depth;
};
ExecutionState nvic_execution_state();
void nvic_restore_execution_state(const ExecutionState& state);
void nvic_enter_thread_mode();
bool nvic_may_switch_context();  // thread mode, or PendSV as the only active exception
bool nvic_has_takeable();
bool nvic_wakes_masked_wfi();  // pending exception that PRIMASK alone holds back
void nvic_take_pending();
void nvic_start_run();
void nvic_reset();
uint64_t nvic_handler_ns();

// --- systick.cpp ---
bool systick_is_scheduled();
void systick_reset();

// --- context.cpp ---
void context_start_run();
// From a task context: switches to the boot context for good, which then unwinds the run.
// Does nothing in the boot context.
void context_abandon_to_boot();

}  // namespace sim
