#pragma once
// The bench socket: a Unix stream socket speaking JSON lines, one request object per line, one
// reply object per request ({"ok":true,...} or {"ok":false,"error":"..."}; an "id" is echoed). It
// sets pins (buttons, the mode switch), turns the encoder, reads the PWM and the LED colour, and in
// virtual time holds the clock: the run waits at time 0 for the first client, and from then on
// moves only by "advance" requests while a client is connected. docs/bench_control.md has the
// commands.
#include <string>

namespace simdev {

bool bench_socket_open(const std::string& address, std::string* error);
void bench_socket_close();

}  // namespace simdev
