// Task contexts as fibers (Boost.Context's fcontext: a user-space register switch). The boot
// context is the thread that called sim_cpu_run; each task context has its own guarded host
// stack with its bookkeeping at the top of the same mapping, so creating one never allocates
// from the heap (which, in firmware context, is the firmware's).
#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <new>

#include "cpu_internal.h"
#include "host_stack.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fc = boost::context::detail;

// Sits at the top of its own stack mapping, placed there by sim_context_create; the boot context
// is the one instance held in ContextState and has no mapped stack. fiber holds where the context
// resumes, and arrived rewrites it each time the context is switched away from.
struct SimContext {
    sim::HostStack stack;
    char name[64];
    SimContextEntry entry;
    void* arg;
    fc::fcontext_t fiber;
    // ASan's fake-stack handle for this fiber, handed to the sanitizer on each switch away and
    // each arrival.
    void* asan_fake_stack;
    const void* asan_stack_lo;  // learned for the boot context on its first switch away
    std::size_t asan_stack_bytes;
};

namespace sim {
namespace {

// current starts at boot and is set to the target before each jump. abandoning tells the boot
// context, when it resumes in sim_context_switch, that the context it came back from was given up.
struct ContextState {
    SimContext boot{};
    SimContext* current = &boot;
    bool abandoning = false;
};
ContextState g_contexts;

void copy_name(SimContext* context, const char* name) {
    std::snprintf(context->name, sizeof context->name, "%s", name != nullptr ? name : "");
}

// Tells ASan which stack is about to run: the boot context's learned bounds, or a task context's
// mapped range from lo to hi. An abandoned context passes null, so ASan drops its fake stack
// instead of keeping it for a resume that never comes.
void announce_switch(SimContext* from, SimContext* to, bool from_is_abandoned) {
#if defined(__SANITIZE_ADDRESS__)
    if (to == &g_contexts.boot) {
        __sanitizer_start_switch_fiber(from_is_abandoned ? nullptr : &from->asan_fake_stack,
                                       to->asan_stack_lo, to->asan_stack_bytes);
    } else {
        __sanitizer_start_switch_fiber(from_is_abandoned ? nullptr : &from->asan_fake_stack,
                                       to->stack.lo,
                                       static_cast<std::size_t>(to->stack.hi - to->stack.lo));
    }
#else
    (void)from;
    (void)to;
    (void)from_is_abandoned;
#endif
}

// Runs first thing in the context that was just switched to.
void arrived(fc::transfer_t transfer) {
    // transfer.data is the context that jumped here, as passed by jump; storing transfer.fctx in
    // its fiber lets a later jump resume it where it stopped.
    auto* previous = static_cast<SimContext*>(transfer.data);
    previous->fiber = transfer.fctx;
#if defined(__SANITIZE_ADDRESS__)
    const void* previous_lo = nullptr;
    std::size_t previous_bytes = 0;
    __sanitizer_finish_switch_fiber(g_contexts.current->asan_fake_stack, &previous_lo,
                                    &previous_bytes);
    // Only the boot stack's bounds are unknown in advance; a task context's bounds come from its
    // mapping.
    if (previous == &g_contexts.boot) {
        previous->asan_stack_lo = previous_lo;
        previous->asan_stack_bytes = previous_bytes;
    }
#endif
}

// current is set before the jump so that the target, in arrived or fiber_main, finds itself as
// current. jump_fcontext returns only when some context switches back to from, and arrived then
// runs for that switch.
void jump(SimContext* from, SimContext* to, bool from_is_abandoned) {
    announce_switch(from, to, from_is_abandoned);
    g_contexts.current = to;
    arrived(fc::jump_fcontext(to->fiber, from));
}

// The first code on a new context's stack: it finishes the switch bookkeeping, enters thread mode
// and requests an exception check before calling entry. There is no caller to return to, so an
// entry function that returns halts the CPU.
[[noreturn]] void fiber_main(fc::transfer_t transfer) {
    arrived(transfer);
    nvic_enter_thread_mode();
    cpu_request_exception_check();
    SimContext* self = g_contexts.current;
    self->entry(self->arg);
    report("sim: context '%s' returned from its entry function", self->name);
    sim_cpu_halt();
}

// Refuses a switch to a null or the running context, a switch from device-model code, and a switch
// from any exception state that nvic_may_switch_context rejects.
void check_may_switch(const SimContext* to) {
    if (to == nullptr || to == g_contexts.current) {
        fatal("switch to a null or the running context");
    }
    if (cpu_in_world()) {
        fatal("context switch from a device model");
    }
    if (!nvic_may_switch_context()) {
        fatal("context switch from exception %u (only thread mode or a lone PendSV may switch)",
              sim_cpu_get_ipsr());
    }
}

}  // namespace

void context_start_run() {
    host_stack_guard_this_thread();
    g_contexts.current = &g_contexts.boot;
    g_contexts.abandoning = false;
}

// The running context jumps to boot without saving its state and never runs again. The boot
// context, resuming in sim_context_switch, sees abandoning, clears it and unwinds with
// cpu_unwind_to_run. Called from the boot context, this does nothing.
void context_abandon_to_boot() {
    if (g_contexts.current == &g_contexts.boot) {
        return;
    }
    g_contexts.abandoning = true;
    jump(g_contexts.current, &g_contexts.boot, true);
    fatal("an abandoned context was resumed");
}

}  // namespace sim

using namespace sim;

SimContext* sim_context_create(const char* name, SimContextEntry entry, void* arg,
                               std::size_t stack_bytes) {
    if (entry == nullptr || stack_bytes == 0) {
        fatal("context '%s' needs an entry and a stack", name != nullptr ? name : "");
    }
    // The requested size is scaled by kSimHostStackScale for host code, and the mapping reserves
    // room for the SimContext at its top, so creating a context allocates nothing from the heap.
    HostStack stack = host_stack_map(stack_bytes * kSimHostStackScale, sizeof(SimContext));
    auto* context = new (stack.hi) SimContext{};
    context->stack = stack;
    copy_name(context, name);
    // stack.name points into the context's own name buffer, so the name is copied before the
    // pointer is set.
    context->stack.name = context->name;
    context->entry = entry;
    context->arg = arg;
    // The fiber's stack starts at stack.hi, and fiber_main runs on the first switch into it.
    context->fiber =
        fc::make_fcontext(stack.hi, static_cast<std::size_t>(stack.hi - stack.lo), fiber_main);
    host_stack_watch(&context->stack);
    return context;
}

void sim_context_destroy(SimContext* context) {
    if (context == nullptr || context == g_contexts.current || context == &g_contexts.boot) {
        fatal("cannot destroy the running, the boot or a null context");
    }
    host_stack_unwatch(&context->stack);
    // The stack is copied out before the destructor runs, because the SimContext itself lives
    // inside the mapping that is about to be unmapped.
    const HostStack stack = context->stack;
    context->~SimContext();
    host_stack_unmap(stack);
}

void sim_context_set_name(SimContext* context, const char* name) {
    copy_name(context, name);
}

void sim_context_switch(SimContext* to) {
    check_may_switch(to);
    SimContext* self = g_contexts.current;
    // Like the interrupted state in an exception frame, this context's execution state waits
    // on its own stack until it runs again.
    const ExecutionState saved = nvic_execution_state();
    jump(self, to, false);
    // Only context_abandon_to_boot sets the flag, and it then jumps to boot, so only the boot
    // context takes this branch.
    if (g_contexts.abandoning) {
        g_contexts.abandoning = false;
        cpu_unwind_to_run();
    }
    // Restores this context's own execution state once it runs again, then rechecks for exceptions
    // that became pending while it was away.
    nvic_restore_execution_state(saved);
    cpu_request_exception_check();
}

void sim_context_switch_to_boot() {
    sim_context_switch(&g_contexts.boot);
}

// Returns null while the boot context runs, since it is not a created context.
SimContext* sim_context_current() {
    return g_contexts.current == &g_contexts.boot ? nullptr : g_contexts.current;
}

// Divides by kSimHostStackScale so the result is in the same units as the stack_bytes given at
// creation.
std::size_t sim_context_stack_unused(const SimContext* context) {
    return host_stack_untouched_bytes(context->stack) / kSimHostStackScale;
}
