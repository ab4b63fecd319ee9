#pragma once
// The simulated application core: one host thread runs the firmware's tasks (as fibers), its
// interrupt handlers and the device models ("the world"), one at a time.
//
// Contexts
//   - the boot context: thread mode on the reset stack; runs the function given to sim_cpu_run
//     (the firmware's `main`) until the kernel switches to its first task;
//   - task contexts: thread mode on a fiber each (sim_context_*);
//   - handler mode: an exception handler runs as a plain call on the stack of the context it
//     interrupted, with the exception number set for the duration of the call;
//   - the world: device-model events, run at yield points with the CPU's state saved.
//
// Yield points: every kernel call, every critical-section exit, every HAL register access and
// WFI call sim_cpu_yield_point() (WFI also waits). There the world gets its turn (due events
// run) and then pending, enabled, unmasked exceptions are taken in priority order. A context
// that never reaches a yield point is never interrupted.
#include <cstddef>
#include <cstdint>

// Exception numbers as on a Cortex-M.
enum : uint32_t {
    SimExceptionThreadMode = 0,
    SimExceptionNmi = 2,
    SimExceptionHardFault = 3,
    SimExceptionSvCall = 11,
    SimExceptionPendSv = 14,
    SimExceptionSysTick = 15,
    SimExceptionIrq0 = 16,  // external interrupt n is exception 16 + n
};

constexpr uint32_t kSimIrqCount = 96;           // external interrupt lines
constexpr uint32_t kSimCpuHz = 180'000'000;     // core clock; drives the cycle counter
constexpr uint32_t kSimNvicPriorityBits = 6;    // priorities are 8-bit, upper 6 bits used
constexpr std::size_t kSimHostStackScale = 16;  // host stack bytes per firmware stack byte
// Exit status of the process when a context runs off its stack into the guard page below it
// (after "sim: stack overflow in context 'NAME'" on stderr). 134 would be abort's; this is ours.
constexpr int kSimStackOverflowExitStatus = 70;

using SimHandler = void (*)();

// --- Exceptions and the interrupt controller -------------------------------------------------
// Priorities are NVIC values: lower is more urgent. PendSV and SysTick take priorities like
// any IRQ (sim_nvic_set_exception_priority). BASEPRI != 0 masks exceptions whose priority
// value is >= BASEPRI; PRIMASK = 1 masks all but NMI and HardFault.
void sim_nvic_set_handler(uint32_t exception, SimHandler handler);
void sim_nvic_set_exception_priority(uint32_t exception, uint8_t priority);
uint8_t sim_nvic_get_exception_priority(uint32_t exception);
void sim_nvic_enable_irq(uint32_t irq);  // irq numbers are 0-based external lines
void sim_nvic_disable_irq(uint32_t irq);
bool sim_nvic_is_irq_enabled(uint32_t irq);
// Setting a pending bit or enabling an IRQ from firmware is a yield point, so an exception that
// becomes takeable is taken before the call returns, as the core does after the register write.
// From a device model the bit is only set; the core takes it at its next yield point.
void sim_nvic_set_pending(uint32_t exception);  // any exception number (PendSV, SysTick, 16+n)
void sim_nvic_clear_pending(uint32_t exception);
bool sim_nvic_is_pending(uint32_t exception);

uint32_t sim_cpu_get_primask();
void sim_cpu_set_primask(uint32_t primask);  // leaving 1 -> 0 is a yield point
uint32_t sim_cpu_get_basepri();
void sim_cpu_set_basepri(uint32_t basepri);  // lowering it is a yield point
uint32_t sim_cpu_get_ipsr();                 // current exception number, 0 in thread mode

// Time spent in handler mode so far, in cycles (for interrupt load figures).
uint64_t sim_cpu_handler_cycles();

// --- SysTick and the cycle counter -----------------------------------------------------------
// SysTick raises exception 15 every `period_ns` of simulated time while enabled.
void sim_systick_start(uint64_t period_ns);
void sim_systick_stop();
uint32_t sim_cpu_cycle_count();  // 32-bit, wraps; 180 cycles per simulated microsecond

// --- Yield points and sleeping ----------------------------------------------------------------
void sim_cpu_yield_point();
// WFI: returns once an exception has been taken (or immediately if one is pending and
// unmasked). With PRIMASK set, returns when an exception becomes pending (as the core does).
// In virtual time the clock jumps to the next event; in real time the host thread sleeps,
// polling host file descriptors.
void sim_cpu_wait_for_interrupt();
// A busy-wait step: costs a little simulated time (so polling loops end in virtual time).
void sim_cpu_spin(uint64_t ns);

// --- Task contexts (fibers) ------------------------------------------------------------------
struct SimContext;
using SimContextEntry = void (*)(void* arg);

// Creates a context that will call entry(arg) in thread mode the first time it is switched to.
// Its host stack is stack_bytes * kSimHostStackScale, with a guard page below it; touching the
// guard page ends the program with a message naming the context. An entry that returns halts
// the core. Creating a context does not allocate from the heap.
SimContext* sim_context_create(const char* name, SimContextEntry entry, void* arg,
                               std::size_t stack_bytes);
void sim_context_destroy(SimContext* context);  // must not be the running context
void sim_context_set_name(SimContext* context, const char* name);
// Suspends the running context (boot or task) and resumes `to`. Legal in thread mode and from
// the PendSV handler; the interrupted context resumes where it called this function.
void sim_context_switch(SimContext* to);
// Returns to the boot context (ends the kernel's run; used when the scheduler ends).
void sim_context_switch_to_boot();
SimContext* sim_context_current();  // null in the boot context
// Stack bytes never touched so far, scaled back to firmware bytes.
std::size_t sim_context_stack_unused(const SimContext* context);

// --- Running ----------------------------------------------------------------------------------
enum class SimRunResult {
    Returned,   // the boot function returned
    Stopped,    // sim_cpu_stop was called
    Halted,     // the firmware halted the core for good (crash)
    Quiescent,  // virtual time: nothing can ever happen again
};

// Runs boot(arg) in the boot context on a fresh CPU until one of the results above.
// When a run ends, the interrupt controller (handlers included), SysTick, world events and host
// descriptors are cleared and the clock goes back to virtual mode; the clock keeps showing the
// time the run ended until the next run starts at zero. Whatever is set up between runs
// (handlers, events, descriptors, the clock mode, the deadline probe) belongs to the next run.
// Task contexts outlive the run; their owner destroys them.
SimRunResult sim_cpu_run(void (*boot)(void* arg), void* arg);
int sim_cpu_stop_code();
void sim_cpu_stop(int code);       // from any context; the run returns after the current step
[[noreturn]] void sim_cpu_halt();  // the core stops for good; sim_cpu_run returns Halted
bool sim_cpu_is_running();
// True while firmware code runs (the boot context, a task or a handler), false in the world
// and outside sim_cpu_run. The firmware heap serves allocations only in firmware context.
bool sim_cpu_in_firmware();

// The kernel tells the CPU whether anything it waits for has a deadline: returns true when a
// task is ready or waits with a time-out (or a software timer runs). In virtual time, an idle
// CPU with no world event, no host descriptor and no deadline is quiescent.
void sim_cpu_set_deadline_probe(bool (*has_deadline)());
