#pragma once
// The ULP UART's far side: every byte the log port sends, written as it finishes on the line to
// a host descriptor (standard output unless diverted).
namespace simdev {

// -1 detaches the output (bytes vanish as on an unconnected pin).
void log_port_attach(int fd);

}  // namespace simdev
