// The crash report: its layout, the context name, the message texts of every fatal path, the
// registers, and the behaviour outside the simulated core.
#undef NDEBUG
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>

#include <cassert>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "kiro/core/check.h"
#include "firmware_run.h"
#include "kiro/core/kernel.h"
#include "kiro/kiro.h"
#include "kiro/core/memmgr.h"

// Declared here with C linkage because the vendor assert case below calls it directly.
extern "C" void assertEFM(const char* file, int line);

namespace {

// Puts a backslash before every regex metacharacter ($& is the whole match), so that text such as
// "[CRASH]" or "(" matches itself.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// How the stack watermark line must look: absent in interrupts, 0 before any task exists.
enum class Watermark { Absent, Zero, Measured };

// The whole report after `context` + `message`, with the registers as any hexadecimal value.
std::string report_pattern(const std::string& context, const std::string& message,
                           Watermark watermark) {
    // The report begins with CRLF, the ANSI red colour code and "[CRASH]", followed immediately by
    // the context and the message.
    std::string pattern = escaped("\r\n\033[0;31m[CRASH]" + context + message);
    // Twelve register lines, r0 to r11, followed by lr, each allowing any lowercase hexadecimal
    // value.
    for (int i = 0; i < 12; i++)
        pattern += escaped("\r\n\tr" + std::to_string(i) + " : ") + "[0-9a-f]+";
    pattern += escaped("\r\n\tlr : ") + "[0-9a-f]+";
    if (watermark != Watermark::Absent) {
        pattern += escaped("\r\n\tstack watermark: ") +
                   (watermark == Watermark::Zero ? "0" : "[1-9][0-9]*");
    }
    // The heap figures are read while the pattern is built, after the run, so the match holds only
    // if the report printed these same numbers.
    pattern += escaped("\r\n\t     heap total: " + std::to_string(memmgr_get_total_heap()) +
                       "\r\n\t      heap free: " + std::to_string(memmgr_get_free_heap()) +
                       "\r\n\t heap watermark: " + std::to_string(memmgr_get_minimum_free_heap()) +
                       "\r\n\n" + "No additional crash handler defined.\r\n" +
                       "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n");
    // Anchors the pattern at the end of the log, so nothing may be printed after the report.
    return pattern + "$";
}

void expect_report(const std::string& context, const std::string& message, Watermark watermark) {
    const std::string log = k40test::captured_log();
    EXPECT_TRUE(std::regex_search(log, std::regex(report_pattern(context, message, watermark))))
        << log;
    // Besides the text, the message has to be left in __kiro_check_message.
    EXPECT_STREQ(const_cast<const char*>(__kiro_check_message), message.c_str());
}

void crash_boom() {
    kiro_crash("boom");
}

// --- Context names ---------------------------------------------------------------------------

TEST(KiroCrashReport, BeforeAnyTaskTheContextIsMain) {
    ASSERT_EQ(k40test::run_before_scheduler(crash_boom), SimRunResult::Halted);
    expect_report("[main] ", "boom", Watermark::Zero);
}

TEST(KiroCrashReport, InATaskTheContextIsTheTaskNameWithItsStackWatermark) {
    ASSERT_EQ(k40test::run_in_task(crash_boom), SimRunResult::Halted);
    expect_report("[Test] ", "boom", Watermark::Measured);
}

TEST(KiroCrashReport, InAnInterruptTheContextIsItsNameAndNoWatermarkIsPrinted) {
    ASSERT_EQ(k40test::run_in_task([] { k40test::raise_interrupt(38, crash_boom); }),
              SimRunResult::Halted);
    expect_report("[ISR USART0] ", "boom", Watermark::Absent);
}

TEST(KiroCrashReport, AnInterruptWithoutNameIsShownByItsExceptionNumber) {
    // Chip line 30 is reserved: exception 46.
    ASSERT_EQ(k40test::run_in_task([] { k40test::raise_interrupt(30, crash_boom); }),
              SimRunResult::Halted);
    expect_report("[ISR 46] ", "boom", Watermark::Absent);
}

TEST(KiroCrashReport, InTheTickInterruptTheContextIsSysTick) {
    ASSERT_EQ(k40test::run_in_task([] {
                  // Replaces the tick handler, so the tick that vTaskDelay(2) waits for enters
                  // crash_boom from the SysTick exception.
                  sim_nvic_set_handler(SimExceptionSysTick, crash_boom);
                  vTaskDelay(2);
              }),
              SimRunResult::Halted);
    expect_report("[ISR SysTick] ", "boom", Watermark::Absent);
}

// --- Messages of the fatal paths -------------------------------------------------------------

struct FatalCase {
    const char* name;
    void (*trigger)();
    const char* message;
};

// Makes gtest print only the case's name in place of the struct's raw bytes.
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class KiroFatalPath : public testing::TestWithParam<FatalCase> {};

TEST_P(KiroFatalPath, CrashesWithItsMessage) {
    // Static because the lambda given to run_in_task has to convert to a plain function pointer
    // and so cannot capture; the parameter's trigger is stored here before the run.
    static void (*trigger)();
    trigger = GetParam().trigger;
    ASSERT_EQ(k40test::run_in_task([] { trigger(); }), SimRunResult::Halted);
    expect_report("[Test] ", GetParam().message, Watermark::Measured);
}

int one = 1;  // keeps the compiler from seeing through the failing conditions

// Each instantiation is named after FatalCase::name. The last two cases show that calling
// kiro_init or kiro_run from a running task fails a check.
INSTANTIATE_TEST_SUITE_P(
    Messages, KiroFatalPath,
    testing::Values(
        FatalCase{"CheckWithoutText", [] { kiro_check(one == 2); }, "kiro_check failed"},
        FatalCase{"CheckWithText", [] { kiro_check(one == 2, "bad one"); }, "bad one"},
        FatalCase{"AssertWithoutText", [] { kiro_assert(one == 2); }, "kiro_assert failed"},
        FatalCase{"AssertWithText", [] { kiro_assert(one == 2, "bad"); }, "bad"},
        FatalCase{"CrashWithoutText", [] { kiro_crash(); }, "Fatal Error"},
        FatalCase{"Abort", [] { abort(); }, "AbortHandler"},
        FatalCase{"LibraryAssert", [] { assert(one == 2); }, "one == 2"},
        FatalCase{"VendorAssert", [] { assertEFM("file.c", 12); }, "AssertEFM"},
        FatalCase{"InitUnderTheScheduler", [] { kiro_init(); }, "kiro_check failed"},
        FatalCase{"RunUnderTheScheduler", [] { kiro_run(); }, "kiro_check failed"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

TEST(KiroCrashReport, KernelCallsThatMayBlockAreFatalInAnInterrupt) {
    ASSERT_EQ(k40test::run_in_task([] { k40test::raise_interrupt(3, [] { kiro_kernel_lock(); }); }),
              SimRunResult::Halted);
    expect_report("[ISR TIMER1] ", "kiro_check failed", Watermark::Absent);
}

TEST(KiroCrashReport, KernelAssertionPrintsTheKernelTextAheadOfTheReport) {
    ASSERT_EQ(k40test::run_in_task([] { vApplicationKernelAssert("configASSERT: pxTCB"); }),
              SimRunResult::Halted);
    const std::string log = k40test::captured_log();
    // The kernel's text must sit at offset 0, printed ahead of the report, which starts with its
    // own CRLF.
    EXPECT_EQ(log.find("\r\nconfigASSERT: pxTCB"), 0u) << log;
    expect_report("[Test] ", "FreeRTOS Assert", Watermark::Measured);
}

// --- Registers -------------------------------------------------------------------------------

#if defined(__x86_64__)
uint32_t expected_lr;
uint32_t expected_sp;

// Loads known values into the callee-saved registers and calls the crash entry directly, on a
// fresh 16-byte-aligned stack area (the call never returns).
void crash_with_known_registers() {
    // The stack pointer is lowered by 256 and aligned down to 16. Its low 32 bits become
    // expected_sp, and the low 32 bits of label 1's address, the return address of the call,
    // become expected_lr. Fixed patterns go into ebx and r12 to r15, "D" passes the message in
    // rdi, and the clobber list tells the compiler that these registers change.
    asm volatile(
        "subq $256, %%rsp\n\t"
        "andq $-16, %%rsp\n\t"
        "movl %%esp, %1\n\t"
        "leaq 1f(%%rip), %%rax\n\t"
        "movl %%eax, %0\n\t"
        "movl $0x0b0b0b0b, %%ebx\n\t"
        "movl $0x0c0c0c0c, %%r12d\n\t"
        "movl $0x0d0d0d0d, %%r13d\n\t"
        "movl $0x0e0e0e0e, %%r14d\n\t"
        "movl $0x0f0f0f0f, %%r15d\n\t"
        "call _Z27__kiro_crash_implementationPKc\n\t"
        "1:\n\t"
        : "=m"(expected_lr), "=m"(expected_sp)
        : "D"("registers")
        : "rax", "rbx", "r12", "r13", "r14", "r15", "memory");
}

TEST(KiroCrashReport, CapturesTheCallersRegistersAndReturnAddress) {
    ASSERT_EQ(k40test::run_in_task(crash_with_known_registers), SimRunResult::Halted);

    // The slot layout the crash entry is expected to fill: ebx in slot 4, r12 to r15 in slots 6 to
    // 9, the stack pointer in slot 10, the return address in slot 12, and zero in slots 0 to 3 and
    // 11.
    const uint32_t expected[13] = {0,           0,          0,          0,          0x0b0b0b0b,
                                   0,           0x0c0c0c0c, 0x0d0d0d0d, 0x0e0e0e0e, 0x0f0f0f0f,
                                   expected_sp, 0,          expected_lr};
    for (int i = 0; i < 13; i++) {
        if (i == 5)
            continue;  // the frame pointer: whatever the caller's frame left there
        EXPECT_EQ(__kiro_check_registers[i], expected[i]) << "slot " << i;
    }
    // The report prints hex without leading zeros, so 0x0b0b0b0b appears as b0b0b0b, and r5 (slot
    // 5) follows r4.
    EXPECT_NE(k40test::captured_log().find("\r\n\tr4 : b0b0b0b\r\n\tr5 : "), std::string::npos);
    EXPECT_NE(k40test::captured_log().find("\r\n\tr9 : f0f0f0f\r\n"), std::string::npos);
}
#endif

// --- Outside the simulated core --------------------------------------------------------------

TEST(KiroCrashOnHost, EndsTheProcessWithTheCrashStatusAndMessage) {
    // Away from the simulated core, a failed check or a crash has to print the same "[CRASH]" line
    // while it ends the process.
    EXPECT_KIRO_CRASH(kiro_check(one == 2), "\\[CRASH\\] kiro_check failed");
    EXPECT_KIRO_CRASH(kiro_crash("host side"), "\\[CRASH\\] host side");
}

TEST(KiroCrashOnHost, HostCodeKeepsTheLibraryAbortAndAssert) {
    // Host-side abort still raises SIGABRT, and the library assert still prints its standard
    // failure text.
    EXPECT_EXIT(abort(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_DEATH(assert(one == 2), "Assertion `one == 2' failed");
}

}  // namespace
