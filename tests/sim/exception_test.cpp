/*
 * Tests exception handling on the simulated core: nesting versus tail-chaining by priority, the
 * order in which pending exceptions are taken, masking by BASEPRI and PRIMASK, disabled IRQs, a
 * missing handler halting the core, and how handler-mode cycles are counted. Handlers are plain
 * functions, so each one reports its name and the IPSR it sees into the shared trace. Every test
 * clears the trace, runs a boot body that installs handlers and pends exceptions, then compares
 * the trace with the exact expected sequence.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim_test_support.h"

using namespace sim_test;

namespace {

constexpr uint32_t kIrqA = 1;
constexpr uint32_t kIrqB = 2;
constexpr uint32_t kIrqC = 3;

// Records the handler name with the IPSR read on entry, so the trace shows which exception was
// active. The expectations imply IRQ n reads as 16 + n (kIrqB reads as 18) and thread mode reads
// as 0.
void note_entry(const char* name) {
    note(std::string(name) + " ipsr " + std::to_string(sim_cpu_get_ipsr()));
}

void handler_a() {
    note_entry("a");
}
void handler_b() {
    note_entry("b");
}
void handler_c() {
    note_entry("c");
}
void handler_pendsv() {
    note_entry("pendsv");
}
void handler_systick() {
    note_entry("systick");
}
void handler_nmi() {
    note_entry("nmi");
}

// The handler and priority are set by exception number, but enabling takes the bare IRQ number.
// Without the enable a pended IRQ stays pending, as DisabledIrqStaysPendingUntilEnabled shows.
void install(uint32_t irq, SimHandler handler, uint8_t priority) {
    sim_nvic_set_handler(SimExceptionIrq0 + irq, handler);
    sim_nvic_set_exception_priority(SimExceptionIrq0 + irq, priority);
    sim_nvic_enable_irq(irq);
}

// The outer handler pends the inner exception halfway through.
struct NestingCase {
    const char* name;
    uint8_t outer_priority;
    uint8_t inner_priority;
    // The trace expected after the run, ending with the boot context's own note.
    std::vector<std::string> expected;
};

// If kIrqB's priority is numerically lower than this handler's, it preempts at the pend and lands
// between the two notes. An equal or higher number makes it wait until this handler returns, then
// tail-chain.
void outer_pends_inner() {
    note("outer in");
    sim_nvic_set_pending(SimExceptionIrq0 + kIrqB);
    note("outer out");
}

class SimNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(SimNesting, MoreUrgentPreemptsOthersTailChain) {
    trace().clear();
    const NestingCase& scenario = GetParam();
    run([&] {
        install(kIrqA, outer_pends_inner, scenario.outer_priority);
        install(kIrqB, handler_b, scenario.inner_priority);
        // Pending from thread mode takes the exception at once, so both handlers finish before the
        // note below, which reads IPSR 0 again.
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqA);
        note("thread ipsr " + std::to_string(sim_cpu_get_ipsr()));
    });
    EXPECT_EQ(trace(), scenario.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Priorities, SimNesting,
    testing::Values(
        NestingCase{
            "MoreUrgentNests", 0x80, 0x40, {"outer in", "b ipsr 18", "outer out", "thread ipsr 0"}},
        NestingCase{
            "EqualTailChains", 0x40, 0x40, {"outer in", "outer out", "b ipsr 18", "thread ipsr 0"}},
        NestingCase{"LessUrgentTailChains",
                    0x40,
                    0x80,
                    {"outer in", "outer out", "b ipsr 18", "thread ipsr 0"}},
        // Only the upper six bits exist: 0x41 and 0x42 are the same level.
        NestingCase{"UnimplementedBitsIgnored",
                    0x42,
                    0x41,
                    {"outer in", "outer out", "b ipsr 18", "thread ipsr 0"}}),
    [](const testing::TestParamInfo<NestingCase>& info) { return info.param.name; });

// Five exceptions are pended under PRIMASK in a scrambled order. On release they are taken lowest
// priority number first, and by exception number within a level: SysTick 15, a 17 and b 18 share
// 0x40, then c at 0x80, then PendSV 14 at 0xFF.
TEST(SimExceptions, PendingOnesAreTakenByPriorityThenNumber) {
    trace().clear();
    run([] {
        sim_cpu_set_primask(1);
        install(kIrqC, handler_c, 0x80);
        install(kIrqB, handler_b, 0x40);
        install(kIrqA, handler_a, 0x40);
        sim_nvic_set_handler(SimExceptionPendSv, handler_pendsv);
        sim_nvic_set_exception_priority(SimExceptionPendSv, 0xFF);
        sim_nvic_set_handler(SimExceptionSysTick, handler_systick);
        sim_nvic_set_exception_priority(SimExceptionSysTick, 0x40);
        for (uint32_t exception :
             {uint32_t{SimExceptionPendSv}, SimExceptionIrq0 + kIrqC, SimExceptionIrq0 + kIrqB,
              uint32_t{SimExceptionSysTick}, SimExceptionIrq0 + kIrqA}) {
            sim_nvic_set_pending(exception);
        }
        // A yield point while PRIMASK is set takes nothing, which is why "masked" is the first
        // trace entry.
        sim_cpu_yield_point();
        note("masked");
        sim_cpu_set_primask(0);  // leaving the mask is a yield point
        note("thread");
        // Every pended exception, PendSV last, has run by the time the thread continues, so its
        // pending bit is clear.
        EXPECT_FALSE(sim_nvic_is_pending(SimExceptionPendSv));
    });
    const std::vector<std::string> expected = {"masked",    "systick ipsr 15", "a ipsr 17",
                                               "b ipsr 18", "c ipsr 19",       "pendsv ipsr 14",
                                               "thread"};
    EXPECT_EQ(trace(), expected);
}

TEST(SimExceptions, BasepriMasksItsLevelAndBelowPrimaskAllButNmi) {
    trace().clear();
    run([] {
        install(kIrqA, handler_a, 0x40);
        install(kIrqB, handler_b, 0x20);
        sim_nvic_set_handler(SimExceptionNmi, handler_nmi);

        // BASEPRI 0x40 holds back priorities 0x40 and numerically higher. So a waits, while b
        // (0x20) runs at its pend, before the "basepri 0x40" note.
        sim_cpu_set_basepri(0x40);
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqA);  // held back
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqB);  // more urgent than BASEPRI: taken
        note("basepri 0x40");
        sim_cpu_set_basepri(0x20);  // masks more: no yield point, nothing to take
        sim_cpu_set_basepri(0x80);  // masks less: a (0x40) is taken right away
        note("basepri 0x80");

        // PRIMASK holds b back even though BASEPRI 0x80 would let it through, but the NMI is taken
        // at its pend regardless.
        sim_cpu_set_primask(1);
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqB);
        sim_nvic_set_pending(SimExceptionNmi);
        note("primask 1");
        // Clearing PRIMASK is a yield point, and b is taken then because 0x20 passes BASEPRI 0x80.
        sim_cpu_set_primask(0);
    });
    const std::vector<std::string> expected = {"b ipsr 18",    "basepri 0x40", "a ipsr 17",
                                               "basepri 0x80", "nmi ipsr 2",   "primask 1",
                                               "b ipsr 18"};
    EXPECT_EQ(trace(), expected);
}

TEST(SimExceptions, DisabledIrqStaysPendingUntilEnabled) {
    trace().clear();
    run([] {
        install(kIrqA, handler_a, 0x40);
        // Installing enabled the IRQ, so it is disabled again before the pend to keep it from
        // being taken.
        sim_nvic_disable_irq(kIrqA);
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqA);
        sim_cpu_yield_point();
        EXPECT_TRUE(sim_nvic_is_pending(SimExceptionIrq0 + kIrqA));
        EXPECT_FALSE(sim_nvic_is_irq_enabled(kIrqA));
        note("disabled");
        // Enabling is where the pended IRQ is finally taken, so the handler's note follows
        // "disabled" and the pending bit is clear afterwards.
        sim_nvic_enable_irq(kIrqA);
        EXPECT_FALSE(sim_nvic_is_pending(SimExceptionIrq0 + kIrqA));
    });
    EXPECT_EQ(trace(), (std::vector<std::string>{"disabled", "a ipsr 17"}));
}

TEST(SimExceptions, ExceptionWithoutHandlerHaltsTheCore) {
    // Capture starts before the run because the halt message is written during it.
    testing::internal::CaptureStderr();
    const SimRunResult result = run([] {
        // IRQ 5 is enabled but has no handler. The pend therefore halts the core at once and the
        // boot body never reaches ADD_FAILURE. Exception 21 in the message is 16 + 5.
        sim_nvic_enable_irq(5);
        sim_nvic_set_pending(SimExceptionIrq0 + 5);
        ADD_FAILURE() << "the core went on after an unhandled exception";
    });
    EXPECT_EQ(result, SimRunResult::Halted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sim: no handler for exception 21\n");
}

void spin_in_handler() {
    // 2000 ns of busy time, which is 360 cycles at the 180 cycles per microsecond that the cycle
    // expectations use.
    sim_cpu_spin(2'000);
}

TEST(SimExceptions, HandlerCyclesCountOnlyTimeInHandlerMode) {
    run([] {
        install(kIrqA, spin_in_handler, 0x40);
        sim_cpu_spin(5'000);  // thread mode: not counted
        // Each pend runs the handler to completion before returning, so it runs twice: 2 × 2000 ns
        // × 180 / 1000 = 720 cycles. The 5000 ns thread spin is not included.
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqA);
        sim_nvic_set_pending(SimExceptionIrq0 + kIrqA);
        EXPECT_EQ(sim_cpu_handler_cycles(), 2 * 2'000 * 180 / 1000);
    });
}

}  // namespace
