#pragma once
// The runtime on the simulated core in virtual time, booted as the firmware boots it: kiro_init,
// a log handler, then the test's body before the scheduler, in a kernel task, in a runtime thread
// or in an interrupt handler. Built on the kernel scenario rung; the hardware-layer and device
// rungs build on this one.
//
//   TEST(Queue, WaitsForRoom) {
//       k40test::run_thread_test([] { ... });  // a crash ends the process: EXPECT_KIRO_CRASH
//   }
//   EXPECT_EQ(k40test::run_in_task([] { ... }), SimRunResult::Stopped);
//   EXPECT_NE(k40test::captured_log().find("..."), std::string::npos);
//
// Every run starts from what a cold boot would find: the kernel, the log's handlers, the
// previous run's captured log and the simulated clock's events are reset.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crash_expectation.h"
#include "kiro/core/check.h"
#include "kiro/core/log.h"
#include "sim/cpu.h"

struct KiroThread;

namespace k40test {

enum class LogSink {
    Capture,  // kept for captured_log(); written to stderr when the firmware crashes
    Stderr,   // as it comes
};

struct FirmwareOptions {
    LogSink log = LogSink::Capture;
    KiroLogLevel log_level = KiroLogLevelInfo;
    size_t heap_size = 0;        // bytes; 0 keeps the hardware layer's default
    uint64_t time_limit_ms = 0;  // simulated; 0 for none. The run then stops with kStopTimeLimit
    uint32_t thread_stack_size = 8192;  // of the thread "Test" of run_in_thread
    // Runs in main right after the runtime's init and the log handler: the next rung's early
    // start-up.
    void (*early_start)() = nullptr;
    // run_in_thread: runs in main after the early start, before the thread "Init" exists.
    std::function<void()> before_scheduler = {};
};

// Stop codes (sim_cpu_stop_code) of a run that ended by sim_cpu_stop.
constexpr int kStopReturned = 0;
constexpr int kStopTimeLimit = 1;

// The start of every boot: kiro_init, the log handler and level of the run's options, then the
// options' early start. For the rungs above: call it first in the `main` given to run_firmware.
void boot_runtime();
// Runs `main` on the simulated core in virtual time with `options`, after resetting what a
// previous run left behind; resets the kernel afterwards.
SimRunResult run_firmware(void (*main)(), const FirmwareOptions& options);

// boot_runtime, then `body` in main; the scheduler never starts.
SimRunResult run_before_scheduler(std::function<void()> body, const FirmwareOptions& options = {});
// boot_runtime, then `body` in the kernel task "Test" (priority 16) under the running scheduler;
// the run stops (kStopReturned) when the body returns.
SimRunResult run_in_task(std::function<void()> body, const FirmwareOptions& options = {});
// boot_runtime, the thread "Init" as the firmware starts it, which starts the thread "Test"
// (priority Normal) with `body` and then reaps finished threads; the run stops (kStopReturned)
// when the body returns.
SimRunResult run_in_thread(std::function<void()> body, const FirmwareOptions& options = {});
// Options for run_thread_test: a 4 MiB heap (room for large thread stacks and what the test's
// body allocates) and a time limit of 600 s of simulated time, after which a body is stuck.
FirmwareOptions thread_test_options();
// run_in_thread for a test: a crash ends the process with KIRO_CRASH_EXIT_STATUS after the log
// went to stderr (match it with EXPECT_KIRO_CRASH); a body that does not finish fails the test,
// and the log of a failed test is written to stderr.
void run_thread_test(std::function<void()> body,
                     const FirmwareOptions& options = thread_test_options());
// run_thread_test for bodies whose threads print and run commands (pipes, the shell, the command
// registry): a 16 KiB stack for the thread "Test", the log at Debug. Threads such bodies start
// take kPrintingThreadStackSize.
void run_printing_thread_test(std::function<void()> body);
constexpr uint32_t kPrintingThreadStackSize = 8192;
// The same with thread_test_options() and `before_scheduler` in main.
void run_thread_test(std::function<void()> body, std::function<void()> before_scheduler);

// A global that firmware code fills and the test reads after the run, with room made now, in
// the host's memory: each run starts on a fresh firmware heap, so a record grown there would
// point into the next run's heap. Clearing it keeps the room.
template <typename Record>
Record reserved_record(size_t capacity) {
    Record record;
    record.reserve(capacity);
    return record;
}

// Everything the capturing handler received during the last run.
std::string captured_log();
size_t captured_log_size();  // usable from firmware code during the run

// From firmware code: starts the kernel task `name` (1024-word stack); at most four per run.
void start_task(const char* name, uint32_t priority, void (*body)());
// Makes chip interrupt `irq` pending with `handler` at NVIC priority `priority` and lets the
// core take it (when nothing masks it).
void raise_interrupt(uint32_t irq, SimHandler handler, uint8_t priority = 0x40);
// From a thread or task: runs `body` at once in an interrupt handler whose priority allows
// kernel calls, and returns when the handler has returned.
void run_in_interrupt(const std::function<void()>& body);
// From firmware code: starts a runtime thread with `body`; join_and_free ends it.
KiroThread* start_thread(const char* name, std::function<void()> body, uint32_t stack_size = 4096);
void join_and_free(KiroThread* thread);

}  // namespace k40test
