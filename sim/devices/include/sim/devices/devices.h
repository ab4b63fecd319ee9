#pragma once
// The chip's peripherals as a whole. Their connections to the outside world (the log port's
// output, the virtual wire, the bench socket) are sim/connections/connections.h.

// Every model back to its power-on state; between runs.
void sim_devices_reset();
