/*
 * Connects the chip's Usart0 and Ulp pin 1 to a host object in the same process, using the same
 * framing as the socket wire: a type byte, a 16-bit little-endian length, then the payload. Chip
 * bytes collect in pending_data, and other messages queue in the out ring. A zero-delay world
 * event then hands everything to the host in order. The host drives the chip through
 * wire_in_process_send. Attaching sends Hello, and nothing but the host's matching Hello is
 * accepted until it arrives.
 */
#include "sim/connections/wire_in_process.h"

#include <cstring>

#include "sim/devices/byte_ring.h"
#include "sim/devices/gpio.h"
#include "sim/devices/uart.h"
#include "sim/world.h"

namespace simdev {
namespace {

constexpr PinRef kSyncLine{GpioDomain::Ulp, 1};
constexpr UartPort kPort = UartPort::Usart0;
constexpr size_t kHeaderSize = 3;
constexpr size_t kOutCapacity = 256 * 1024;

// The chip's end. Chip events reach it inside firmware register accesses, so messages for the
// host are queued (without allocating) and handed over by one world event, in order.
class InProcessWire final : public UartPeer {
public:
    WireHost* host = nullptr;
    bool host_present = false;  // the host's HELLO arrived
    // Set by host Data; lets the pump call on_wire_line_empty exactly once after the chip has
    // consumed that data.
    bool line_used = false;     // the host sent bytes since the line was last empty
    // Zero means no pump is scheduled; otherwise this is the event to cancel on unplug.
    SimEventId pump_event = 0;
    // The chip's bytes since the last message; they become one Data message.
    uint8_t pending_data[kWireDataMax];
    size_t pending_size = 0;
    ByteRing<kOutCapacity> out;  // messages queued behind earlier ones

    void on_tx_byte(uint8_t byte) override {
        if (!host_present) {
            return;  // unplugged: the byte leaves into nothing
        }
        // A full buffer is framed before the new byte goes in, so a long burst leaves as Data
        // messages of at most kWireDataMax bytes each.
        if (pending_size == kWireDataMax) {
            frame_pending();
        }
        pending_data[pending_size++] = byte;
        schedule_pump();
    }

    void on_line_room() override {
        // Only a line that the host filled and that has now fully drained needs a pump to report
        // it empty.
        if (line_used && uart_line_backlog(kPort) == 0) {
            schedule_pump();
        }
    }

    void queue(WireType type, const uint8_t* payload, size_t size) {
        frame_pending();
        push_message(type, payload, size);
        schedule_pump();
    }

    void push_message(WireType type, const uint8_t* payload, size_t size) {
        // A message that does not fit is dropped whole and never written in part, so the ring
        // always holds complete messages.
        if (out.room() < kHeaderSize + size) {
            return;  // the host stopped taking messages: like a dropped client, lose them
        }
        out.push(static_cast<uint8_t>(type));
        // The length goes low byte first: 300 is pushed as 0x2C, 0x01.
        out.push(static_cast<uint8_t>(size & 0xFF));
        out.push(static_cast<uint8_t>(size >> 8));
        for (size_t i = 0; i < size; ++i) {
            out.push(payload[i]);
        }
    }

    void frame_pending() {
        if (pending_size != 0) {
            push_message(WireType::Data, pending_data, pending_size);
            pending_size = 0;
        }
    }

    void schedule_pump() {
        // Many events within one step schedule only one pump; with no host attached, nothing is
        // scheduled.
        if (pump_event == 0 && host != nullptr) {
            pump_event = sim_world_schedule_in(0, pump, this);
        }
    }

    static void pump(void* context) {
        InProcessWire& wire = *static_cast<InProcessWire*>(context);
        // Cleared before delivery, so chip output caused by the host's callbacks can schedule a
        // new pump.
        wire.pump_event = 0;
        wire.deliver_all();
    }

    void deliver_all() {
        static uint8_t payload[kWireDataMax];  // the host may make the chip send meanwhile
        // If nothing is queued, the pending bytes go straight to the host and skip a pass through
        // the ring.
        if (out.empty() && pending_size != 0 && host != nullptr) {
            // The usual case, nothing queued before: the bytes go in one piece.
            const size_t size = pending_size;
            std::memcpy(payload, pending_data, size);
            pending_size = 0;
            host->on_wire_message(WireType::Data, payload, size);
        }
        // When messages were already queued, pending bytes are framed behind them, so the host
        // sees them in the order they happened.
        frame_pending();
        // host is checked again on each pass because a callback may detach it, and unplug also
        // clears the ring.
        while (host != nullptr && out.size() >= kHeaderSize) {
            const auto type = static_cast<WireType>(out.pop());
            const size_t size = out.pop() | static_cast<size_t>(out.pop()) << 8;
            for (size_t i = 0; i < size; ++i) {
                payload[i] = out.pop();
            }
            host->on_wire_message(type, payload, size);
        }
        // Reports the drained line only after all queued messages, and only once per fill because
        // line_used is reset.
        if (host != nullptr && line_used && uart_line_backlog(kPort) == 0) {
            line_used = false;
            host->on_wire_line_empty();
        }
    }

    void greet(const uint8_t* text, size_t size) {
        // A second, mis-sized or mismatched Hello is ignored; nothing is sent back.
        if (host_present || size != sizeof kWireHello - 1 ||
            std::memcmp(text, kWireHello, size) != 0) {
            return;
        }
        host_present = true;
        // The host's view of the line starts from the chip's present drive.
        const uint8_t drive = gpio_chip_drives_low(kSyncLine) ? 0 : 1;
        queue(WireType::Line, &drive, 1);
    }

    void unplug() {
        // Cancelling the pending pump stops it from running against a detached host and cleared
        // queues.
        if (pump_event != 0) {
            sim_world_cancel(pump_event);
            pump_event = 0;
        }
        host = nullptr;
        host_present = false;
        line_used = false;
        pending_size = 0;
        out.clear();
        // Returns the line to undriven, drops unread host data and releases the hold, as if the
        // cable were pulled.
        gpio_set_external(kSyncLine, ExternalDrive::None);
        uart_line_discard(kPort);
        uart_set_cts(kPort, true);
    }
};

InProcessWire wire;

void on_chip_drive(bool chip_drives_low, void*) {
    if (wire.host_present) {
        const uint8_t drive = chip_drives_low ? 0 : 1;
        wire.queue(WireType::Line, &drive, 1);
    }
}

// Any Hello length passes here because greet checks the exact text; Data must hold from 1 to
// kWireDataMax bytes.
bool length_valid(WireType type, size_t size) {
    switch (type) {
        case WireType::Hello:
            return true;
        case WireType::Data:
            return size >= 1 && size <= kWireDataMax;
        case WireType::Line:
        case WireType::Hold:
            return size == 1;
    }
    return false;
}

}  // namespace

void wire_in_process_attach(WireHost* host) {
    // Every attach unplugs first, so a new host starts with empty queues, a released line and no
    // hold.
    wire.unplug();
    if (host == nullptr) {
        uart_attach_peer(kPort, nullptr);
        gpio_watch_chip_drive(kSyncLine, nullptr, nullptr);
        return;
    }
    wire.host = host;
    uart_attach_peer(kPort, &wire);
    gpio_watch_chip_drive(kSyncLine, on_chip_drive, nullptr);
    const auto* hello = reinterpret_cast<const uint8_t*>(kWireHello);
    wire.queue(WireType::Hello, hello, sizeof kWireHello - 1);
}

void wire_in_process_send(WireType type, const uint8_t* payload, size_t size) {
    // Messages sent with no host attached, or with a bad length, are dropped without notice.
    if (wire.host == nullptr || !length_valid(type, size)) {
        return;
    }
    if (type == WireType::Hello) {
        wire.greet(payload, size);
        return;
    }
    if (!wire.host_present) {
        return;
    }
    switch (type) {
        case WireType::Data:
            // Marks the line so that the pump calls on_wire_line_empty once the UART backlog
            // reaches zero.
            wire.line_used = true;
            uart_line_send(kPort, payload, size);
            break;
        case WireType::Line:
            // 0 pulls the sync line low and 1 releases it; any other value is ignored.
            if (payload[0] <= 1) {
                gpio_set_external(kSyncLine,
                                  payload[0] == 0 ? ExternalDrive::Low : ExternalDrive::None);
            }
            break;
        case WireType::Hold:
            if (payload[0] <= 1) {
                // Hold 1 clears CTS, so the chip's transmitter waits; Hold 0 sets CTS and lets it
                // send again.
                uart_set_cts(kPort, payload[0] == 0);
            }
            break;
        case WireType::Hello:
            break;
    }
}

}  // namespace simdev
