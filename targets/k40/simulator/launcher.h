#pragma once
// Starting firmware on the simulated chip as a Linux program: the part k40-sim shares with the
// test firmwares that run as programs of their own.
#include <string>

#include "sim/connections/connections.h"
#include "sim/cpu.h"
#include "sim/world.h"

struct SimLaunchOptions {
    SimClockMode mode = SimClockMode::Real;
    long long run_ms = -1;  // stop after this many simulated milliseconds; negative: never
    SimConnectionOptions connections;
};

// Sets the clock, lets SIGINT and SIGTERM end the run cleanly in real time (stop code 0),
// schedules the stop after run_ms, opens the connections, runs boot(arg) on the core from reset
// and closes the connections after the run. Returns false with a message for the user when a
// connection cannot be opened (nothing ran).
bool sim_launch(const SimLaunchOptions& options, void (*boot)(void* arg), void* arg,
                SimRunResult* result, std::string* error);
