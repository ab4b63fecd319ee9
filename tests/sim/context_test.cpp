/*
 * Tests the simulator's execution contexts. Two tasks yield by pending PendSV, and a handler
 * switches between them; the trace records each step with its IPSR, showing that a resumed context
 * carries on inside the handler it was switched out of. Further tests check that stack-unused
 * figures reflect host stack use divided by kSimHostStackScale. Death tests check that running
 * into the guard page exits naming the context, even when the core runs on another thread, and
 * that a switch from any interrupt other than PendSV is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

// A minimal round-robin "kernel": tasks yield by pending PendSV; the PendSV handler switches.
struct RoundRobin {
    // Indexed by task number; running is the index of the task now on the CPU, and rounds_left
    // counts the yields each task still makes.
    SimContext* tasks[2] = {};
    int running = 0;
    int rounds_left[2] = {};
};
RoundRobin g_rr;

// Flips running between 0 and 1 before switching. Code after the switch runs only when a later
// PendSV switches back to this context, so the note reports handler mode (ipsr 14 in the expected
// trace).
void pendsv_switch() {
    const int from = g_rr.running;
    g_rr.running = 1 - from;
    sim_context_switch(g_rr.tasks[g_rr.running]);
    // Back in the handler invocation this context was switched out of.
    note("resumed " + std::to_string(from) + " ipsr " + std::to_string(sim_cpu_get_ipsr()));
}

void round_robin_task(void* arg) {
    // The task number, 0 or 1, travels as the pointer value itself.
    const int self = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    note("start " + std::to_string(self) + " ipsr " + std::to_string(sim_cpu_get_ipsr()));
    while (g_rr.rounds_left[self]-- > 0) {
        // The expected trace shows the pended PendSV is taken at once: t0's first pend starts t1
        // before "thread 0" is noted.
        sim_nvic_set_pending(SimExceptionPendSv);
        note("thread " + std::to_string(self) + " ipsr " + std::to_string(sim_cpu_get_ipsr()));
    }
    // With two rounds each, t0 finishes its last round first and returns to boot; t1 stays parked
    // inside its handler.
    sim_context_switch_to_boot();
}

TEST(SimContext, PendSvSwitchResumesEachContextInsideItsOwnHandler) {
    trace().clear();
    // g_rr is global, so it is reset before the contexts are created.
    g_rr = RoundRobin{};
    g_rr.rounds_left[0] = 2;
    g_rr.rounds_left[1] = 2;
    g_rr.tasks[0] = sim_context_create("t0", round_robin_task, reinterpret_cast<void*>(0), 1024);
    g_rr.tasks[1] = sim_context_create("t1", round_robin_task, reinterpret_cast<void*>(1), 1024);
    const SimRunResult result = run([] {
        sim_nvic_set_handler(SimExceptionPendSv, pendsv_switch);
        sim_nvic_set_exception_priority(SimExceptionPendSv, 0xFF);
        EXPECT_EQ(sim_context_current(), nullptr);
        // Boot runs with no current context; the lambda resumes here only when t0 switches to
        // boot.
        sim_context_switch(g_rr.tasks[0]);
        note("boot again");
        EXPECT_EQ(sim_context_current(), nullptr);
        EXPECT_EQ(sim_cpu_get_ipsr(), 0u);
    });
    EXPECT_EQ(result, SimRunResult::Returned);
    const std::vector<std::string> expected = {
        "start 0 ipsr 0",                        // boot -> t0 in thread mode
        "start 1 ipsr 0",                        // t0's PendSV -> a fresh t1 starts in thread mode
        "resumed 0 ipsr 14", "thread 0 ipsr 0",  // t1's PendSV -> t0, inside t0's handler
        "resumed 1 ipsr 14", "thread 1 ipsr 0", "resumed 0 ipsr 14", "thread 0 ipsr 0",
        "boot again",  // t0 ran out of rounds and went back to boot
    };
    EXPECT_EQ(trace(), expected);
    // t1 never finished: it sits inside its PendSV handler. Destroying it is the kernel's job.
    sim_context_destroy(g_rr.tasks[0]);
    sim_context_destroy(g_rr.tasks[1]);
}

void touch_host_stack(void* bytes) {
    // 8192 bytes of real host stack; volatile keeps the writes from being dropped.
    volatile unsigned char buffer[8192];
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
        buffer[i] = 1;
    }
    *static_cast<std::size_t*>(bytes) = buffer[0];
    sim_context_switch_to_boot();
}

TEST(SimContext, StackUnusedIsMeasuredOnTheHostStackAndScaledBack) {
    std::size_t sink = 0;
    SimContext* context = sim_context_create("deep", touch_host_stack, &sink, 1024);
    const std::size_t fresh = sim_context_stack_unused(context);
    EXPECT_GT(fresh, 1000u);
    EXPECT_LE(fresh, 1024u);
    run([context] { sim_context_switch(context); });
    const std::size_t used_host_bytes = 8192;
    // The unused figure must have dropped by more than 8192 / kSimHostStackScale bytes from the
    // 1024-byte size.
    EXPECT_LT(sim_context_stack_unused(context), 1024 - used_host_bytes / kSimHostStackScale);
    EXPECT_GT(sim_context_stack_unused(context), 0u);
    sim_context_destroy(context);
}

int recurse(int depth) {
    volatile char frame[512];
    // The index stays within the 512-byte frame for any depth.
    frame[depth % sizeof frame] = 1;
    // Far deeper than any stack here; using the frame after the call keeps it a real call.
    return depth < 10'000'000 ? recurse(depth + 1) + frame[0] : 0;
}

void recurse_deeply(void*) {
    recurse(0);
}

SimContext* create_deep_recursion() {
    // A 256-byte stack overflows quickly; the later rename checks that the report uses the name
    // current at overflow time, not "Init".
    SimContext* context = sim_context_create("Init", recurse_deeply, nullptr, 256);
    sim_context_set_name(context, "deep_recursion");
    return context;
}

void run_into_guard(SimContext* context) {
    run([context] { sim_context_switch(context); });
}

TEST(SimContextDeathTest, RunningIntoTheGuardPageNamesTheContext) {
    EXPECT_EXIT(run_into_guard(create_deep_recursion()),
                testing::ExitedWithCode(kSimStackOverflowExitStatus),
                "sim: stack overflow in context 'deep_recursion'");
}

TEST(SimContextDeathTest, OverflowIsReportedWhenTheCoreRunsOnAnotherThread) {
    EXPECT_EXIT(std::thread(run_into_guard, create_deep_recursion()).join(),
                testing::ExitedWithCode(kSimStackOverflowExitStatus),
                "sim: stack overflow in context 'deep_recursion'");
}

void switch_from_irq() {
    // Runs in IRQ handler mode, the case the simulator must refuse.
    sim_context_switch_to_boot();
}

void pend_irq_then_park(void*) {
    // The expected message's exception 19 is this IRQ's number, SimExceptionIrq0 + 3.
    sim_nvic_set_handler(SimExceptionIrq0 + 3, switch_from_irq);
    sim_nvic_enable_irq(3);
    sim_nvic_set_pending(SimExceptionIrq0 + 3);
}

TEST(SimContextDeathTest, SwitchingFromAnInterruptOtherThanPendSvIsRefused) {
    EXPECT_DEATH(
        {
            SimContext* context = sim_context_create("t", pend_irq_then_park, nullptr, 512);
            run([context] { sim_context_switch(context); });
        },
        "sim: context switch from exception 19");
}

}  // namespace
