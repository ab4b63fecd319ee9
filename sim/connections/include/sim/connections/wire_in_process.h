#pragma once
// The virtual wire without a socket: a host peer living in the same process exchanges the same
// messages as over wire.h (HELLO, DATA, LINE, HOLD), so the same host code runs in-process in
// virtual time and over the socket in real time. Use it instead of wire_open, for one run.
#include <cstddef>
#include <cstdint>

#include "sim/connections/wire.h"

namespace simdev {

class WireHost {
public:
    virtual ~WireHost() = default;
    // A message from the chip, in line order. Called in the world, never inside a register
    // access of the firmware.
    virtual void on_wire_message(WireType type, const uint8_t* payload, size_t size) = 0;
    // Every byte the host sent has entered the chip's UART: a host transmitter would be idle now.
    // Called in the world.
    virtual void on_wire_line_empty() = 0;
};

// Plugs `host` in as a freshly connected client (the chip's HELLO is on its way; the host's own
// HELLO must come first before anything else counts) or, with null, unplugs it. Between runs or
// from the world.
void wire_in_process_attach(WireHost* host);
// A message from the attached host; from the world only. Messages of a wrong length are skipped
// as on the socket. The line towards the chip holds 64 KiB: a host sends a frame, then waits for
// on_wire_line_empty.
void wire_in_process_send(WireType type, const uint8_t* payload, size_t size);

}  // namespace simdev
