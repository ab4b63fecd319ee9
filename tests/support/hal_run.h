#pragma once
// The hardware layer on the simulated chip in virtual time, started as the firmware's start-up
// starts it, on the firmware rung: the runtime, kiro_hal_init_early in main, then kiro_hal_init
// in a thread. Every run starts with the device models at their power-on state and the log
// port (the ULP UART's line) empty.
//
//   EXPECT_EQ(k40test::run_started([] { ... }, true), SimRunResult::Stopped);
//   EXPECT_NE(k40test::log_port_output().find("..."), std::string::npos);
#include <functional>
#include <string>

#include "firmware_run.h"

namespace k40test {

// The firmware rung's options with the hardware layer's early start, the log captured at Debug.
FirmwareOptions hal_options();

// The device models at their power-on state, an empty log port recording the ULP UART's line.
void power_on_devices();
// Runs `main` (which starts with boot_runtime) on the devices as power_on_devices left them and
// whatever was set up since; afterwards the devices shut down as in k40-sim (the log UART sends
// what it still holds).
SimRunResult run_hal(void (*main)(), const FirmwareOptions& options);

// kiro_init, kiro_hal_init_early, then `body` in main (no scheduler).
SimRunResult run_early(std::function<void()> body);
// kiro_init, kiro_hal_init_early, the thread "Init", the thread "Test": kiro_hal_init, then
// `body`. The run stops when the body returns. With `log_on_port`, the log is routed to the
// ULP UART at 230400 baud first, as the start-up does.
SimRunResult run_started(std::function<void()> body, bool log_on_port = false);

// From a thread after kiro_hal_init: the log goes to the ULP UART at 230400 baud, as the
// start-up routes it.
void route_log_to_port();

// Every byte that left the ULP UART on its line during the last run, and what it still held
// when the run ended.
std::string log_port_output();

}  // namespace k40test
