#pragma once
// The one crash expectation of the tests: the firmware crashes in `statement`, so the process
// ends with the crash status and `message` (a regular expression) is in what it wrote to stderr.
// On the simulated core, run_thread_test (firmware_run.h) writes the captured log there first.
#include <gtest/gtest.h>

#include "kiro/core/check.h"

#define EXPECT_KIRO_CRASH(statement, message) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(KIRO_CRASH_EXIT_STATUS), message)
