/*
 * Sets up and tears down the simulator's outside connections: where Ulp UART output is logged,
 * which buttons start held, the wire link and the bench control socket. Opening closes everything
 * first. It then attaches the log to stdout or to a truncated file, and presses each named button.
 * The link and control sockets open only when their addresses are non-empty. The first failure
 * returns false with a message in error, and whatever had already opened stays open until the next
 * close.
 */
#include "sim/connections/connections.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/connections/bench_socket.h"
#include "sim/connections/log_port.h"
#include "sim/connections/wire.h"
#include "sim/devices/board.h"
#include "sim/devices/uart.h"

namespace {

int log_fd = -1;

}  // namespace

bool sim_connections_open(const SimConnectionOptions& options, std::string* error) {
    // Starting from a closed state lets open be called again without leaking the earlier log
    // descriptor or sockets.
    sim_connections_close();
    if (options.log_path.empty()) {
        simdev::log_port_attach(STDOUT_FILENO);
    } else {
        log_fd = open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            *error = "cannot open log file " + options.log_path + ": " + std::strerror(errno);
            return false;
        }
        simdev::log_port_attach(log_fd);
    }
    for (const std::string& name : options.held_buttons) {
        simdev::PinRef pin{};
        if (!simdev::button_pin(name, &pin)) {
            *error = "no button " + name + " to hold (ok, back, start)";
            return false;
        }
        simdev::contact_set(pin, true);
    }
    if (!options.link.empty() && !simdev::wire_open(options.link, error)) {
        return false;
    }
    if (!options.control.empty() && !simdev::bench_socket_open(options.control, error)) {
        return false;
    }
    return true;
}

void sim_connections_close() {
    simdev::bench_socket_close();
    simdev::wire_close();
    simdev::uart_drain_tx(simdev::UartPort::Ulp);
    simdev::log_port_attach(-1);
    if (log_fd >= 0) {
        close(log_fd);
        log_fd = -1;
    }
}
