// Log lines, raw output, handlers, levels and the log mutex rules, on the kernel in virtual time.
#include <FreeRTOS.h>
#include <task.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kiro/core/check.h"
#include "firmware_run.h"
#include "kiro/core/kernel.h"
#include "kiro/core/log.h"

namespace {

// --- Lines -----------------------------------------------------------------------------------

TEST(KiroLogLine, HasTickColourLetterTagMessageAndLineEnd) {
    // Static so the captureless lambda can write it inside the run and the check after the run can
    // read it; the other tests use statics the same way.
    static uint32_t tick;
    ASSERT_EQ(k40test::run_in_task([] {
                  // After 41 ticks of virtual time, the line's tick prefix must read 41.
                  kiro_delay_tick(41);
                  tick = kiro_get_tick();
                  kiro_log_print_format(KiroLogLevelInfo, "SvcStartup", "started %d of %s", 8,
                                        "services");
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(tick, 41u);
    // Layout: tick, space, ANSI colour escape, [level letter][tag], colour reset, message, CR LF.
    EXPECT_EQ(k40test::captured_log(),
              "41 \033[0;32m[I][SvcStartup] \033[0mstarted 8 of services\r\n");
}

TEST(KiroLogLine, EachLevelHasItsLetterAndColour) {
    // Before the scheduler the tick is 0, hence "0 " at the start of every line.
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  // Trace lets all five levels through, so each prints its own line.
                  kiro_log_set_level(KiroLogLevelTrace);
                  for (auto level : {KiroLogLevelError, KiroLogLevelWarn, KiroLogLevelInfo,
                                     KiroLogLevelDebug, KiroLogLevelTrace}) {
                      kiro_log_print_format(level, "T", "m");
                  }
              }),
              SimRunResult::Returned);
    EXPECT_EQ(k40test::captured_log(),
              "0 \033[0;31m[E][T] \033[0mm\r\n"
              "0 \033[0;33m[W][T] \033[0mm\r\n"
              "0 \033[0;32m[I][T] \033[0mm\r\n"
              "0 \033[0;34m[D][T] \033[0mm\r\n"
              "0 \033[0;35m[T][T] \033[0mm\r\n");
}

TEST(KiroLogLine, IsPrintedOnlyAtOrBelowTheGlobalLevel) {
    struct Case {
        KiroLogLevel global;
        KiroLogLevel line;
        bool printed;
    };
    // A line prints when it is at least as severe as the global level: with Info, Error and Info
    // print but Debug does not, and None blocks even Error.
    static constexpr std::array<Case, 6> cases = {{
        {KiroLogLevelInfo, KiroLogLevelDebug, false},
        {KiroLogLevelInfo, KiroLogLevelInfo, true},
        {KiroLogLevelInfo, KiroLogLevelError, true},
        {KiroLogLevelDebug, KiroLogLevelTrace, false},
        {KiroLogLevelNone, KiroLogLevelError, false},
        {KiroLogLevelError, KiroLogLevelError, true},
    }};
    static std::array<size_t, cases.size()> bytes_after;

    ASSERT_EQ(k40test::run_before_scheduler([] {
                  for (size_t i = 0; i < cases.size(); i++) {
                      kiro_log_set_level(cases[i].global);
                      kiro_log_print_format(cases[i].line, "Tag", "x");
                      // The captured size after each case; growth since the previous case shows
                      // whether that case printed.
                      bytes_after[i] = k40test::captured_log_size();
                  }
              }),
              SimRunResult::Returned);

    size_t bytes_before = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        // Printed means the captured log grew since the previous case.
        EXPECT_EQ(bytes_after[i] > bytes_before, cases[i].printed) << "case " << i;
        bytes_before = bytes_after[i];
    }
}

// --- The log mutex ---------------------------------------------------------------------------

bool stall_in_handler;

// While asked to, keeps the log mutex 10 ticks inside a handler call.
void stalling_handler(const uint8_t*, size_t, void*) {
    // The flag is cleared before the delay so only the first call after arming stalls and later
    // handler calls pass straight through.
    if (!stall_in_handler)
        return;
    stall_in_handler = false;
    // Sleeping inside the handler keeps the log mutex held for the 10 ticks.
    vTaskDelay(10);
}

// Starts a higher-priority task that is left holding the log mutex for 10 ticks.
void hold_log_mutex_in_another_task() {
    // The handler stays registered for all later output but only stalls while stall_in_handler is
    // set.
    kiro_log_add_handler({stalling_handler, nullptr});
    stall_in_handler = true;
    // Holder runs first, writes "<held>", then sleeps in the handler, so the caller resumes while
    // the mutex is still taken.
    k40test::start_task("Holder", 17, [] { kiro_log_puts("<held>"); });
}

TEST(KiroLogMutex, FilteredLinesNeverWaitAndPrintedLinesWaitForTheHolder) {
    static uint32_t debug_line_ticks, info_line_ticks;
    ASSERT_EQ(k40test::run_in_task([] {
                  hold_log_mutex_in_another_task();
                  uint32_t start = kiro_get_tick();
                  // Debug is below the starting Info level, so the line is filtered without
                  // touching the mutex and takes 0 ticks.
                  kiro_log_print_format(KiroLogLevelDebug, "Tag", "filtered");
                  debug_line_ticks = kiro_get_tick() - start;
                  start = kiro_get_tick();
                  // Info passes the filter and waits out Holder's 10-tick hold, so it is stamped
                  // with tick 10.
                  kiro_log_print_format(KiroLogLevelInfo, "Tag", "waited");
                  info_line_ticks = kiro_get_tick() - start;
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(debug_line_ticks, 0u);
    EXPECT_EQ(info_line_ticks, 10u);
    // "<held>" has no prefix because kiro_log_puts writes raw text.
    EXPECT_EQ(k40test::captured_log(), "<held>10 \033[0;32m[I][Tag] \033[0mwaited\r\n");
}

TEST(KiroLogMutex, InterruptOutputPassesWhenFreeAndIsDroppedWhileAThreadHoldsIt) {
    ASSERT_EQ(k40test::run_in_task([] {
                  hold_log_mutex_in_another_task();
                  // Raised while Holder holds the mutex: interrupt output cannot wait, so it is
                  // dropped.
                  k40test::raise_interrupt(5, [] { kiro_log_puts("<dropped>"); });
                  // 20 ticks is past the 10-tick hold, so the second interrupt finds the mutex
                  // free.
                  kiro_delay_tick(20);
                  k40test::raise_interrupt(5, [] { kiro_log_puts("<passed>"); });
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(k40test::captured_log(), "<held><passed>");
}

// A handler that logs from inside a log call re-enters the recursive mutex.
TEST(KiroLogMutex, HandlersMayLogFromInsideALogCall) {
    ASSERT_EQ(k40test::run_in_task([] {
                  kiro_log_add_handler(
                      {[](const uint8_t* data, size_t size, void*) {
                           // Only the outer raw write matches; the inner line's own handler call
                           // does not, so the nesting stops after one level.
                           if (std::string(reinterpret_cast<const char*>(data), size) == "outer") {
                               kiro_log_print_format(KiroLogLevelInfo, "In", "inner");
                           }
                       },
                       nullptr});
                  kiro_log_puts("outer");
              }),
              SimRunResult::Stopped);
    // The inner line comes first, so the handler ran before "outer" reached the captured output.
    EXPECT_EQ(k40test::captured_log(), "0 \033[0;32m[I][In] \033[0minner\r\nouter");
}

// The crash report is printed with interrupts masked; from inside a handler the crashing
// thread itself holds the log mutex, and the report must still come out.
TEST(KiroLogMutex, ACrashInsideAHandlerStillPrintsTheReport) {
    ASSERT_EQ(k40test::run_in_task([] {
                  kiro_log_add_handler(
                      {[](const uint8_t* data, size_t size, void*) {
                           if (std::string(reinterpret_cast<const char*>(data), size) == "boom") {
                               // Crashes in the middle of a log call, with the log mutex held by
                               // this same task.
                               kiro_crash("inside handler");
                           }
                       },
                       nullptr});
                  kiro_log_puts("boom");
              }),
              SimRunResult::Halted);
    // Halted is how a crashing run ends; the "Test" in the report header names the crashing task.
    EXPECT_NE(k40test::captured_log().find("[CRASH][Test] inside handler"), std::string::npos)
        << k40test::captured_log();
}

// A crash never gives control back, so the thread that was stopped holding the mutex never
// resumes: its hold must not swallow the report (outside a crash, interrupt output is still
// dropped while a thread holds the mutex, as tested above).
TEST(KiroLogMutex, ACrashWhileAnotherThreadHoldsItStillPrintsTheReport) {
    ASSERT_EQ(k40test::run_in_task([] {
                  hold_log_mutex_in_another_task();
                  // Crashes while Holder sleeps holding the mutex.
                  kiro_crash("while held");
              }),
              SimRunResult::Halted);
    const std::string log = k40test::captured_log();
    // rfind at position 0 checks that the captured log begins with the report, red colour escape
    // included.
    EXPECT_EQ(log.rfind("\r\n\033[0;31m[CRASH][Test] while held", 0), 0u) << log;
    // The report must also reach its closing halt line.
    EXPECT_NE(log.find("System halted. Connect debugger for more info\r\n"), std::string::npos);
}

// --- Raw output ------------------------------------------------------------------------------

TEST(KiroLogRaw, NumbersHaveNoPrefixAndNoLeadingZeros) {
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  // Decimal with no leading zeros, up to the largest uint32.
                  for (uint32_t value : {0u, 7u, 10u, 4294967295u}) {
                      kiro_log_putu32(value);
                      kiro_log_puts(" ");
                  }
                  // Lower-case hex with no "0x" and no padding: 0x10 prints as "10".
                  for (uint32_t value : {0u, 0x10u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
                      kiro_log_puthex32(value);
                      kiro_log_puts(" ");
                  }
              }),
              SimRunResult::Returned);
    EXPECT_EQ(k40test::captured_log(), "0 7 10 4294967295 0 10 deadbeef ffffffff ");
}

// --- Handlers --------------------------------------------------------------------------------

std::vector<int> calls = k40test::reserved_record<std::vector<int>>(16);
// Records each call's int context, telling which registered handler ran.
void record_call(const uint8_t*, size_t, void* context) {
    calls.push_back(*static_cast<int*>(context));
}
// Their distinct addresses act as contexts; a handler is the callback together with its context.
int first = 1, second = 2;

TEST(KiroLogHandlers, AddRemoveAndCallNewestFirst) {
    static std::array<bool, 6> results;
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  results[0] = kiro_log_add_handler({record_call, &first});
                  // The same callback with the same context again is a duplicate and returns
                  // false.
                  results[1] = kiro_log_add_handler({record_call, &first});
                  results[2] = kiro_log_add_handler({record_call, &second});  // other context
                  // Handlers registered as first then second: "x" calls second then first, newest
                  // first, giving 2, 1.
                  kiro_log_puts("x");
                  results[3] = kiro_log_remove_handler({record_call, &first});
                  // Removing a handler that is no longer there returns false.
                  results[4] = kiro_log_remove_handler({record_call, &first});
                  kiro_log_puts("y");
                  results[5] = kiro_log_remove_handler({record_call, &second});
                  // With no handlers left, "z" only reaches the captured output, so calls end as
                  // 2, 1, 2.
                  kiro_log_puts("z");
              }),
              SimRunResult::Returned);
    EXPECT_EQ(results, (std::array<bool, 6>{true, false, true, true, false, true}));
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 2}));
    // The captured output gets every raw write, whatever handlers are registered.
    EXPECT_EQ(k40test::captured_log(), "xyz");
}

// --- Levels ----------------------------------------------------------------------------------

TEST(KiroLogLevels, NamesRoundTripExactly) {
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    // Values 0 to 6 map to these names in order, both ways; 7 has no name.
    for (uint8_t value = 0; value < 7; value++) {
        const char* name = nullptr;
        ASSERT_TRUE(kiro_log_level_to_string(static_cast<KiroLogLevel>(value), &name));
        EXPECT_STREQ(name, names[value]);
        KiroLogLevel level = KiroLogLevelNone;
        ASSERT_TRUE(kiro_log_level_from_string(names[value], &level));
        EXPECT_EQ(level, value);
    }
    const char* name = nullptr;
    EXPECT_FALSE(kiro_log_level_to_string(static_cast<KiroLogLevel>(7), &name));
    KiroLogLevel level = KiroLogLevelNone;
    // Matching is exact: other case, a prefix, a trailing space and the empty string all fail, and
    // a failure leaves level untouched.
    for (const char* wrong : {"Debug", "DEBUG", "debu", "debug ", ""}) {
        EXPECT_FALSE(kiro_log_level_from_string(wrong, &level)) << wrong;
    }
    EXPECT_EQ(level, KiroLogLevelNone);
}

TEST(KiroLogLevels, DefaultMeansInfoAndOutOfRangeIsFatal) {
    static KiroLogLevel after_default;
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  kiro_log_set_level(KiroLogLevelTrace);
                  // Default is resolved when set: reading back gives Info, not Default.
                  kiro_log_set_level(KiroLogLevelDefault);
                  after_default = kiro_log_get_level();
              }),
              SimRunResult::Returned);
    EXPECT_EQ(after_default, KiroLogLevelInfo);

    // 7 is outside the levels and halts the run.
    ASSERT_EQ(
        k40test::run_before_scheduler([] { kiro_log_set_level(static_cast<KiroLogLevel>(7)); }),
        SimRunResult::Halted);
}

TEST(KiroLogLevels, StartsAtInfo) {
    static KiroLogLevel initial;
    // Read before any set in a fresh run.
    ASSERT_EQ(k40test::run_before_scheduler([] { initial = kiro_log_get_level(); }),
              SimRunResult::Returned);
    EXPECT_EQ(initial, KiroLogLevelInfo);
}

TEST(KiroLogHandlers, NullCallbackIsFatal) {
    ASSERT_EQ(k40test::run_before_scheduler([] {
                  // A handler whose callback is null halts the run.
                  kiro_log_add_handler({nullptr, nullptr});
              }),
              SimRunResult::Halted);
}

}  // namespace
