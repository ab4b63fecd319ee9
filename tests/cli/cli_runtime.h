#pragma once
// Runs command-line code on the runtime in virtual time for one test:
//
//   cli_test_run([] { ...; });
//
// Boots like the firmware: kiro_init, the log captured (level Debug), thread "Init" that starts
// the thread "Test" (priority Normal) with the body and then reaps finished threads. Returns once
// the body has returned. A fatal check ends the process with KIRO_CRASH_EXIT_STATUS, so crashes
// are matched with EXPECT_EXIT. Several runs may follow each other in one process.
#include <functional>
#include <string>

#include "kiro/core/check.h"

void cli_test_run(const std::function<void()>& body);

// What the log received during the last run.
std::string cli_test_log();

// From a firmware thread: runs `body` in a new thread (stack 8192, priority Normal); join frees it.
struct KiroThread;
KiroThread* cli_test_start_thread(const char* name, const std::function<void()>& body);
void cli_test_join(KiroThread* thread);

#define EXPECT_KIRO_CRASH(statement, message) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(KIRO_CRASH_EXIT_STATUS), message)
