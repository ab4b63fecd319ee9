#include "sim/connections/log_port.h"

#include <unistd.h>

#include <cerrno>

#include "sim/devices/uart.h"

namespace simdev {
namespace {

class LogPort final : public UartPeer {
public:
    int fd = -1;

    void on_tx_byte(uint8_t byte) override {
        if (fd < 0) {
            return;
        }
        // Byte by byte, so the output is complete whenever the run ends.
        while (write(fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
};
LogPort log_port;

}  // namespace

void log_port_attach(int fd) {
    log_port.fd = fd;
    uart_attach_peer(UartPort::Ulp, fd >= 0 ? &log_port : nullptr);
}

}  // namespace simdev
