#pragma once
// Runs the runtime on the simulated core in virtual time for one test.
#include <gtest/gtest.h>

#include <functional>

#include "kiro/core/check.h"

// Boots like the firmware does: kiro_init, `before_scheduler` (if any) in main, thread "Init"
// that starts the thread "Test" (stack 8192, priority Normal) and then reaps finished threads.
// Returns once `body` has returned in "Test". Log output goes to stderr, so a crash report
// can be matched by a death test; a crash ends the process with KIRO_CRASH_EXIT_STATUS.
// The heap is 4 MiB; the kernel is reset after every run, so runs may follow each other.
void kiro_test_run(const std::function<void()>& body,
                   const std::function<void()>& before_scheduler = {});

// From a thread: runs `body` right away in an interrupt handler whose priority allows kernel
// calls, and returns when the handler has returned.
void kiro_test_run_in_interrupt(const std::function<void()>& body);

// Starts a thread with `body` and default settings; the caller joins and frees it.
struct KiroThread;
KiroThread* kiro_test_start_thread(const char* name, const std::function<void()>& body);
void kiro_test_join_and_free(KiroThread* thread);

#define EXPECT_KIRO_CRASH(statement, message) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(KIRO_CRASH_EXIT_STATUS), message)
