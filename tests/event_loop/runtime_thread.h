#pragma once
// Runs a test body in a runtime thread on the simulated core, in virtual time:
//
//   EXPECT_EQ(run_in_thread([] { ...; }), SimRunResult::Returned);
//
// The runtime is initialised (kiro_init) with every log byte captured and the log level at
// Debug; the body runs in the KiroThread "Loop" (priority 16) and the run ends when it returns.
// A fatal check ends the run with SimRunResult::Halted. One run per test process.
#include <sim/cpu.h>

#include <functional>
#include <string>

SimRunResult run_in_thread(std::function<void()> body);

// Everything the log received during the run.
std::string captured_log();
