#pragma once
// The simulated chip's connections to the outside world: the log port's output, the virtual wire
// and the bench socket, opened from the program's options.
#include <string>
#include <vector>

struct SimConnectionOptions {
    std::string log_path;  // empty: standard output
    std::string link;      // "unix:PATH" or "tcp:127.0.0.1:PORT"; empty: no wire
    std::string control;   // "unix:PATH"; empty: no bench socket
    // Buttons held down from power-up on ("ok", "back", "start"), until the bench releases them.
    std::vector<std::string> held_buttons;
};

// Opens the outside connections for the next run: after sim_clock_set_mode, before sim_cpu_run.
// Returns false with a message for the user when an option cannot be honoured.
bool sim_connections_open(const SimConnectionOptions& options, std::string* error);
// Flushes and closes the outside connections; after the run. The log port's UART sends what it
// still held first: its line goes on after the core has stopped.
void sim_connections_close();
