#pragma once
// The UART model: 16550-style registers, 16-byte FIFOs, a fractional baud divisor, bytes that
// take their real time on the line at the configured rate, auto RTS/CTS and DMA requests.
//
// Transmit: a byte leaves the FIFO for the shift register when the transmitter is free (and,
// with auto flow control, CTS is asserted); one frame time later the peer gets it.
// Receive: bytes the peer sends wait on the line and enter the receive FIFO one frame time
// apart, only while the FIFO has room: the chip's RTS towards the peer is perfect, so nothing
// the peer sends is ever lost or overrun.
#include <cstddef>
#include <cstdint>

namespace simdev {

// What is wired to the port's pins on the far side.
class UartPeer {
public:
    virtual ~UartPeer() = default;
    // A byte finished on the chip's TX line.
    virtual void on_tx_byte(uint8_t byte) = 0;
    // Bytes waiting on the line went into the chip; more may be queued.
    virtual void on_line_room() {}
};

enum class UartPort { Usart0 = 0, Uart1 = 1, Ulp = 2 };
constexpr int kUartCount = 3;

void uart_reset_all();
void uart_attach_peer(UartPort port, UartPeer* peer);

// Register access (firmware side).
uint32_t uart_read(UartPort port, uint32_t reg);
void uart_write(UartPort port, uint32_t reg, uint32_t value);
uintptr_t uart_data_address(UartPort port);
// The port whose data register lives at `address`, or -1.
int uart_port_at(uintptr_t address);

// DMA request lines and transfers through the data register.
bool uart_dma_rx_request(UartPort port);
bool uart_dma_tx_request(UartPort port);

// The far side.
// Queues bytes on the line towards the chip; returns how many fitted (the line holds 64 KiB).
size_t uart_line_send(UartPort port, const uint8_t* data, size_t size);
size_t uart_line_backlog(UartPort port);
void uart_line_discard(UartPort port);
// The peer's RTS as seen on the chip's CTS input: true = clear to send.
void uart_set_cts(UartPort port, bool clear_to_send);
// The transmitter keeps going when the core stops: the byte in the shift register and then the
// FIFO go to the peer at once, as far as CTS lets them (nothing moves without a baud rate).
// After a run, before the peer is detached.
void uart_drain_tx(UartPort port);
// Marks the next received byte with line errors (PLATFORM_UART_LSR_* bits OE, PE, FE, BI).
void uart_inject_line_status(UartPort port, uint32_t lsr_bits);
// Baud rate from the divisor, 0 while the divisor is 0.
double uart_baud(UartPort port);

// With baud modelling off (every port, until turned on again) a byte takes no time on the line:
// it leaves the transmitter, and enters the receive FIFO from the line, as soon as it can. Ports
// still need a baud rate to move anything. For measuring the software around the UARTs.
void uart_set_baud_modelling(bool enabled);
bool uart_baud_modelling();

}  // namespace simdev
