#pragma once
// The chip's peripherals as a whole: power-on state and the connections to the outside world
// (the log port's output, the virtual wire, the bench control socket).
#include <string>
#include <vector>

struct SimDevicesOptions {
    std::string log_path;  // empty: standard output
    std::string link;      // "unix:PATH" or "tcp:127.0.0.1:PORT"; empty: no wire
    std::string control;   // "unix:PATH"; empty: no bench socket
    // Buttons held down from power-up on ("ok", "back", "start"), until the bench releases them.
    std::vector<std::string> held_buttons;
};

// Every model back to its power-on state; between runs.
void sim_devices_reset();
// Opens the outside connections for the next run: after sim_clock_set_mode, before sim_cpu_run.
// Returns false with a message for the user when an option cannot be honoured.
bool sim_devices_configure(const SimDevicesOptions& options, std::string* error);
// Flushes and closes the outside connections; after the run. The log port's UART sends what it
// still held first: its line goes on after the core has stopped.
void sim_devices_shutdown();
