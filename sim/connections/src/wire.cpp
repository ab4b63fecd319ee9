#include "sim/connections/wire.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/devices/byte_ring.h"
#include "sim/devices/gpio.h"
#include "sim/connections/socket_address.h"
#include "sim/devices/uart.h"
#include "sim/world.h"

namespace simdev {
namespace {

constexpr PinRef kSyncLine{GpioDomain::Ulp, 1};
constexpr UartPort kPort = UartPort::Usart0;
constexpr size_t kHeaderSize = 3;
constexpr size_t kHelloMax = 64;
constexpr size_t kReadChunk = kWireDataMax;
// Framed output waiting for the host. Past the high mark the host is treated as holding the
// chip's transmitter (as its RTS would); past the limit it is not reading at all and is dropped.
constexpr size_t kOutCapacity = 512 * 1024;
constexpr size_t kOutHoldMark = 256 * 1024;
constexpr size_t kOutReleaseMark = 64 * 1024;
// In virtual time, how long the chip's side waits for a host that does not read its socket.
constexpr int kVirtualSendWaitMs = 1000;

class Wire final : public UartPeer {
public:
    int listen_fd = -1;
    int client_fd = -1;
    bool host_present = false;
    bool host_holds = false;  // HOLD 1
    bool reading = false;     // EPOLLIN armed
    bool writing = false;     // EPOLLOUT armed

    // Receive parser.
    uint8_t header[kHeaderSize];
    size_t header_size = 0;
    uint8_t payload[kWireDataMax];
    size_t payload_expected = 0;
    size_t payload_size = 0;
    bool skipping = false;

    ByteRing<kWireDataMax> pending_data;  // chip bytes not yet framed
    ByteRing<kOutCapacity> out;

    void on_tx_byte(uint8_t byte) override {
        if (!host_present) {
            return;  // unplugged: the byte leaves into nothing
        }
        if (pending_data.full()) {
            frame_pending();
        }
        pending_data.push(byte);
        if (sim_clock_mode() == SimClockMode::Virtual) {
            // The clock moves only as far as the bench lets it, and the descriptors are looked
            // at only when the core idles: a byte whose line time has passed leaves now, so a
            // bench session sees the same bytes at the same simulated instants every run.
            send_now();
            return;
        }
        want_write();
    }

    // Sends it all now. The simulated clock stands still meanwhile, so waiting for the host to
    // read costs no simulated time; only a host that has not read for a whole second leaves the
    // rest for when its socket is writable again (and holds the chip's transmitter, as in real
    // time).
    void send_now() {
        frame_pending();
        while (client_fd >= 0 && !out.empty()) {
            static uint8_t chunk[8192];  // callers may run on a small task stack
            size_t size = 0;
            while (size < sizeof chunk && size < out.size()) {
                chunk[size] = out.at(size);
                ++size;
            }
            const ssize_t written = send(client_fd, chunk, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && host_reads_within()) {
                continue;
            }
            if (written <= 0) {
                want_write();  // not reading, or gone: the loop finds out which
                return;
            }
            out.drop(static_cast<size_t>(written));
        }
        if (out.size() < kOutReleaseMark) {
            uart_set_cts(kPort, !host_holds);
        }
    }

    void on_line_room() override { update_interest(); }

    void frame_pending() {
        if (pending_data.empty()) {
            return;
        }
        const size_t size = pending_data.size();
        if (out.room() < kHeaderSize + size) {
            drop_client();
            return;
        }
        out.push(static_cast<uint8_t>(WireType::Data));
        out.push(static_cast<uint8_t>(size & 0xFF));
        out.push(static_cast<uint8_t>(size >> 8));
        while (!pending_data.empty()) {
            out.push(pending_data.pop());
        }
        apply_backpressure();
    }

    void send_message(WireType type, const uint8_t* data, size_t size) {
        frame_pending();
        if (client_fd < 0 || out.room() < kHeaderSize + size) {
            drop_client();
            return;
        }
        out.push(static_cast<uint8_t>(type));
        out.push(static_cast<uint8_t>(size & 0xFF));
        out.push(static_cast<uint8_t>(size >> 8));
        for (size_t i = 0; i < size; ++i) {
            out.push(data[i]);
        }
        if (sim_clock_mode() == SimClockMode::Virtual) {
            send_now();
            return;
        }
        want_write();
    }

    bool host_reads_within() const {
        pollfd writable = {client_fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&writable, 1, kVirtualSendWaitMs);
        } while (ready < 0 && errno == EINTR);
        return ready == 1 && (writable.revents & POLLOUT) != 0;
    }

    void apply_backpressure() { uart_set_cts(kPort, !host_holds && out.size() < kOutHoldMark); }

    void want_write() {
        if (client_fd >= 0 && !writing) {
            writing = true;
            update_interest();
        }
    }

    void update_interest() {
        if (client_fd < 0) {
            return;
        }
        const bool line_room = uart_line_backlog(kPort) + kReadChunk <= 64 * 1024;
        reading = line_room;
        uint32_t events = EPOLLRDHUP;
        if (reading)
            events |= EPOLLIN;
        if (writing)
            events |= EPOLLOUT;
        sim_world_poll_modify(client_fd, events);
    }

    // Sends what the socket takes now; at the end of a run, once, without touching the poll set.
    void send_final() {
        frame_pending();
        while (client_fd >= 0 && !out.empty()) {
            const uint8_t byte = out.front();
            if (send(client_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                break;
            }
            out.drop(1);
        }
    }

    void flush() {
        frame_pending();
        while (client_fd >= 0 && !out.empty()) {
            static uint8_t chunk[8192];  // callers may run on a small task stack
            size_t size = 0;
            while (size < sizeof chunk && size < out.size()) {
                chunk[size] = out.at(size);
                ++size;
            }
            const ssize_t written = send(client_fd, chunk, size, MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                if (errno == EINTR) {
                    continue;
                }
                drop_client();
                return;
            }
            out.drop(static_cast<size_t>(written));
        }
        if (out.size() < kOutReleaseMark) {
            uart_set_cts(kPort, !host_holds);
        }
        if (client_fd >= 0 && out.empty() && pending_data.empty()) {
            writing = false;
            update_interest();
        }
    }

    void reset_parser() {
        header_size = 0;
        payload_expected = 0;
        payload_size = 0;
        skipping = false;
    }

    void drop_client() {
        if (client_fd < 0) {
            return;
        }
        sim_world_poll_remove(client_fd);
        close(client_fd);
        client_fd = -1;
        host_present = false;
        host_holds = false;
        reading = writing = false;
        reset_parser();
        pending_data.clear();
        out.clear();
        // The cable is unplugged: the far end neither drives the line nor holds nor sends.
        gpio_set_external(kSyncLine, ExternalDrive::None);
        uart_line_discard(kPort);
        uart_set_cts(kPort, true);
    }

    void greet(const uint8_t* text, size_t size) {
        if (host_present) {
            return;
        }
        if (size != sizeof kWireHello - 1 || std::memcmp(text, kWireHello, size) != 0) {
            drop_client();
            return;
        }
        host_present = true;
        // The host's view of the line starts from the chip's present drive.
        const uint8_t drive = gpio_chip_drives_low(kSyncLine) ? 0 : 1;
        send_message(WireType::Line, &drive, 1);
    }

    void deliver(WireType type, const uint8_t* data, size_t size) {
        if (type == WireType::Hello) {
            greet(data, size);
            return;
        }
        if (!host_present) {
            return;
        }
        switch (type) {
            case WireType::Data:
                uart_line_send(kPort, data, size);
                update_interest();
                break;
            case WireType::Line:
                if (data[0] <= 1) {
                    gpio_set_external(kSyncLine,
                                      data[0] == 0 ? ExternalDrive::Low : ExternalDrive::None);
                }
                break;
            case WireType::Hold:
                if (data[0] <= 1) {
                    host_holds = data[0] == 1;
                    apply_backpressure();
                }
                break;
            case WireType::Hello:
                break;
        }
    }

    bool length_valid(uint8_t type, size_t length) const {
        switch (static_cast<WireType>(type)) {
            case WireType::Hello:
                return length <= kHelloMax;
            case WireType::Data:
                return length >= 1 && length <= kWireDataMax;
            case WireType::Line:
            case WireType::Hold:
                return length == 1;
        }
        return false;  // unknown types are skipped whatever their length
    }

    void start_payload() {
        const size_t length = header[1] | (static_cast<size_t>(header[2]) << 8);
        payload_expected = length;
        payload_size = 0;
        skipping = !length_valid(header[0], length);
    }

    void end_message() {
        if (!skipping) {
            deliver(static_cast<WireType>(header[0]), payload, payload_size);
        }
        reset_parser();
    }

    void parse(const uint8_t* data, size_t size) {
        size_t at = 0;
        while (at < size && client_fd >= 0) {
            if (header_size < kHeaderSize) {
                header[header_size++] = data[at++];
                if (header_size == kHeaderSize) {
                    start_payload();
                    if (payload_expected == 0) {
                        end_message();
                    }
                }
                continue;
            }
            const size_t take = std::min(size - at, payload_expected - payload_size);
            if (!skipping) {
                std::memcpy(payload + payload_size, data + at, take);
            }
            payload_size += take;
            at += take;
            if (payload_size == payload_expected) {
                end_message();
            }
        }
    }

    void receive() {
        static uint8_t buffer[kReadChunk];
        const ssize_t got = recv(client_fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop_client();
            return;
        }
        if (got > 0) {
            parse(buffer, static_cast<size_t>(got));
        }
    }
};

Wire wire;

void on_client(int, uint32_t events, void*) {
    if ((events & EPOLLIN) != 0 && wire.reading) {
        wire.receive();
    }
    if (wire.client_fd >= 0 && (events & EPOLLOUT) != 0) {
        wire.flush();
    }
    if (wire.client_fd >= 0 && (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0 &&
        (events & EPOLLIN) == 0) {
        wire.drop_client();
    }
}

void on_listen(int fd, uint32_t, void*) {
    const int client = accept_connection(fd);
    if (client < 0) {
        return;
    }
    if (wire.client_fd >= 0) {
        close(client);  // one host at a time
        return;
    }
    wire.client_fd = client;
    wire.reading = true;
    sim_world_poll_add(client, EPOLLIN | EPOLLRDHUP, on_client, nullptr);
    const uint8_t* hello = reinterpret_cast<const uint8_t*>(kWireHello);
    wire.send_message(WireType::Hello, hello, sizeof kWireHello - 1);
}

void on_chip_drive(bool chip_drives_low, void*) {
    if (wire.host_present) {
        const uint8_t drive = chip_drives_low ? 0 : 1;
        wire.send_message(WireType::Line, &drive, 1);
    }
}

}  // namespace

bool wire_open(const std::string& address, std::string* error) {
    wire_close();
    wire.listen_fd = listen_on(address, true, error);
    if (wire.listen_fd < 0) {
        return false;
    }
    sim_world_poll_add(wire.listen_fd, EPOLLIN, on_listen, nullptr);
    uart_attach_peer(kPort, &wire);
    gpio_watch_chip_drive(kSyncLine, on_chip_drive, nullptr);
    return true;
}

void wire_close() {
    wire.send_final();
    wire.drop_client();
    if (wire.listen_fd >= 0) {
        sim_world_poll_remove(wire.listen_fd);
        close(wire.listen_fd);
        wire.listen_fd = -1;
        uart_attach_peer(kPort, nullptr);
        gpio_watch_chip_drive(kSyncLine, nullptr, nullptr);
    }
}

bool wire_host_present() {
    return wire.host_present;
}

}  // namespace simdev
