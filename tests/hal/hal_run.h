#pragma once
// Runs the hardware layer on the simulated chip in virtual time, as the firmware's start-up
// does: runtime, early start, then a thread that finishes the start-up and runs the test body.
#include <string>

#include "sim/cpu.h"

// kiro_init, kiro_hal_init_early, then `body` in the boot context (no scheduler).
SimRunResult run_early(void (*body)());
// kiro_init, kiro_hal_init_early, thread "Test" (priority 16): kiro_hal_init, then `body`. The
// run stops when the body returns. With `log_on_port`, the log is routed to the ULP UART at
// 230400 baud first, as the start-up does.
SimRunResult run_started(void (*body)(), bool log_on_port = false);

// Every byte the logging core handed to its sinks during the run (crash reports included).
std::string captured_log();
// Every byte that left the ULP UART on its line during the run, and what it still held when the
// run ended.
std::string log_port_output();
