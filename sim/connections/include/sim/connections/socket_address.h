#pragma once
// Listening sockets for the outside connections: "unix:PATH" or "tcp:127.0.0.1:PORT".
#include <string>

namespace simdev {

// A non-blocking listening socket, or -1 with a message. A stale Unix socket file is replaced.
int listen_on(const std::string& address, bool allow_tcp, std::string* error);
// Accepts one pending connection as a non-blocking descriptor, or -1.
int accept_connection(int listen_fd);

}  // namespace simdev
