/*
 * Models the UARTs at register level. Firmware reads and writes registers through uart_read and
 * uart_write. The host side feeds bytes into a per-port line buffer and receives transmitted bytes
 * through an attached UartPeer. With baud modelling on, each byte takes one frame time derived
 * from the divisor and line control, driven by scheduled tx_done and rx_arrived events; with it
 * off, the FIFOs fill and drain at once. Register accesses and events end in update, which raises
 * the port's interrupt on a rising edge and lets the uDMA controller service requests. A zero
 * divisor stops all movement.
 */
#include "sim/devices/uart.h"

#include <new>

#include "platform_registers/uart.h"
#include "sim/cpu.h"
#include "sim/devices/byte_ring.h"
#include "sim/devices/clock_tree.h"
#include "sim/devices/irq.h"
#include "sim/devices/udma.h"
#include "sim/world.h"

namespace simdev {
namespace {

constexpr uint32_t kIrqByPort[kUartCount] = {38, 39, 12};
constexpr size_t kLineCapacity = 64 * 1024;

struct Uart {
    uint8_t ier;
    uint8_t lcr;
    uint8_t mcr;
    uint8_t scr;
    uint8_t dll;
    uint8_t dlh;
    uint8_t dlf;
    bool fifo_enabled;
    uint8_t rx_trigger;      // FCR receive trigger field
    // Set from pending_errors when a byte enters the FIFO and cleared by reading LSR.
    uint8_t lsr_errors;      // sticky until LSR is read
    // Filled by uart_inject_line_status and attached to the next byte taken from the line.
    uint8_t pending_errors;  // for the next received byte
    ByteRing<PlatformUartFifoDepth> rx_fifo;
    ByteRing<PlatformUartFifoDepth> tx_fifo;
    // True while shift_byte is on the line and tx_event is pending; LSR TEMT stays clear
    // meanwhile.
    bool shifting;
    uint8_t shift_byte;
    SimEventId tx_event;
    SimEventId rx_event;
    uint64_t tx_due_ns;  // when the byte in the shift register is done
    uint64_t rx_due_ns;  // when the byte coming in off the line is
    // Bytes the host sent that have not yet entered rx_fifo; it is bounded by kLineCapacity, so
    // uart_line_send may accept fewer than offered.
    ByteRing<kLineCapacity> line;
    bool cts;
    // The interrupt level seen at the last update, so that raise_irq fires only when it goes from
    // none to pending.
    bool irq_asserted;
    // Kept across uart_reset_all; when null, transmitted bytes go nowhere.
    UartPeer* peer;
};

// port_of relies on every Uart handled here being an element of this array.
constinit Uart uarts[kUartCount];
// Shared by all ports, not set per port.
bool baud_modelling = true;
// Distinct addresses that stand for the data registers on the bus.
uint8_t data_registers[kUartCount];

Uart& at(UartPort port) {
    return uarts[static_cast<int>(port)];
}
UartPort port_of(const Uart& uart) {
    // Pointer subtraction gives the array index, valid only for references into uarts.
    return static_cast<UartPort>(&uart - uarts);
}

size_t fifo_depth(const Uart& uart) {
    // With the FIFO disabled, each direction holds a single byte, like a plain holding register.
    return uart.fifo_enabled ? size_t{PlatformUartFifoDepth} : 1;
}
bool rx_full(const Uart& uart) {
    return uart.rx_fifo.size() >= fifo_depth(uart);
}
bool tx_full(const Uart& uart) {
    return uart.tx_fifo.size() >= fifo_depth(uart);
}

uint32_t divisor_64ths(const Uart& uart) {
    // Integer divisor dlh:dll shifted left 6, plus the 6-bit fraction. For example, dlh 0, dll 26
    // and dlf 2 give 26 * 64 + 2 = 1666.
    return ((static_cast<uint32_t>(uart.dlh) << 8 | uart.dll) << 6) | (uart.dlf & 0x3F);
}

uint32_t frame_bits(const Uart& uart) {
    // LCR bits 0-1 select 5 to 8 data bits; with the start bit, 8 data bits, no parity and 1 stop
    // bit make 10.
    const uint32_t data_bits = 5 + (uart.lcr & 0x3);
    const uint32_t parity = (uart.lcr & PLATFORM_UART_LCR_PEN) != 0 ? 1 : 0;
    const uint32_t stop = (uart.lcr & PLATFORM_UART_LCR_STOP_2) != 0 ? 2 : 1;
    return 1 + data_bits + parity + stop;
}

// One frame on the line, or 0 while the port has no baud rate (nothing moves then).
uint64_t frame_ns(const Uart& uart) {
    const uint64_t divisor = divisor_64ths(uart);
    if (divisor == 0) {
        return 0;
    }
    // baud = clock * 4 / divisor (16x oversampling, divisor in 1/64)
    const uint64_t clock = clock_tree_core_hz();
    // Rounds up. For a 10-bit frame, divisor 1666 and a 48 MHz core, the result is ceil(10e9 *
    // 1666 / 192e6) = 86771 ns.
    return (frame_bits(uart) * 1'000'000'000ull * divisor + clock * 4 - 1) / (clock * 4);
}

bool auto_flow(const Uart& uart) {
    return (uart.mcr & PLATFORM_UART_MCR_AFCE) != 0;
}

uint32_t interrupt_id(const Uart& uart) {
    // Priority order: line status errors, then received data, then an empty transmit FIFO. The
    // first enabled cause wins.
    if ((uart.ier & PLATFORM_UART_IER_ELSI) != 0 && uart.lsr_errors != 0) {
        return PLATFORM_UART_IIR_LINE_STATUS;
    }
    if ((uart.ier & PLATFORM_UART_IER_ERBFI) != 0 && !uart.rx_fifo.empty()) {
        return PLATFORM_UART_IIR_RX_DATA;
    }
    if ((uart.ier & PLATFORM_UART_IER_ETBEI) != 0 && uart.tx_fifo.empty()) {
        return PLATFORM_UART_IIR_THR_EMPTY;
    }
    return PLATFORM_UART_IIR_NONE;
}

void update(Uart& uart) {
    const bool asserted = interrupt_id(uart) != PLATFORM_UART_IIR_NONE;
    // A cause that stays pending across updates does not raise again; it must clear and reappear
    // first.
    if (asserted && !uart.irq_asserted) {
        raise_irq(kIrqByPort[static_cast<int>(port_of(uart))]);
    }
    uart.irq_asserted = asserted;
    // Register accesses and UART events all end here, so DMA reacts to FIFO changes straight away.
    udma_service();
}

void schedule_rx(Uart& uart, uint64_t line_free_ns);
void start_tx(Uart& uart, uint64_t line_free_ns);

// A byte that follows another without a pause starts where that one ended, not when its end
// was seen: in real time events run a little late, and that must not slow the line down.
void start_tx(Uart& uart) {
    start_tx(uart, sim_clock_now_ns());
}
void schedule_rx(Uart& uart) {
    schedule_rx(uart, sim_clock_now_ns());
}

void take_from_line(Uart& uart) {
    // Injected errors show in LSR only once their byte reaches the FIFO.
    uart.rx_fifo.push(uart.line.pop());
    uart.lsr_errors |= uart.pending_errors;
    uart.pending_errors = 0;
}

void tx_done(void* context) {
    Uart& uart = *static_cast<Uart*>(context);
    uart.tx_event = 0;
    uart.shifting = false;
    if (uart.peer != nullptr) {
        uart.peer->on_tx_byte(uart.shift_byte);
    }
    // Passing tx_due_ns keeps back-to-back frames exactly one frame apart, for example 86771 ns,
    // even if this event ran late.
    start_tx(uart, uart.tx_due_ns);
    update(uart);
}

// Without byte timing the FIFO drains at once, as far as CTS lets it.
void send_instantly(Uart& uart) {
    // Under auto flow control, CTS low stops the draining; the remaining bytes wait in tx_fifo
    // until uart_set_cts.
    while (!uart.tx_fifo.empty() && (!auto_flow(uart) || uart.cts)) {
        const uint8_t byte = uart.tx_fifo.pop();
        if (uart.peer != nullptr) {
            uart.peer->on_tx_byte(byte);
        }
    }
}

void start_tx(Uart& uart, uint64_t line_free_ns) {
    // Returns without effect while a byte is shifting (tx_done chains the next one), while the
    // FIFO is empty, while auto flow control blocks, or when there is no baud rate.
    if (uart.shifting || uart.tx_fifo.empty()) {
        return;
    }
    if (auto_flow(uart) && !uart.cts) {
        return;
    }
    if (divisor_64ths(uart) == 0) {
        return;  // no baud rate: nothing moves
    }
    if (!baud_modelling) {
        send_instantly(uart);
        return;
    }
    // The byte leaves the FIFO for the shift register at once, so THRE can be set while TEMT still
    // waits for tx_done.
    uart.shift_byte = uart.tx_fifo.pop();
    uart.shifting = true;
    uart.tx_due_ns = line_free_ns + frame_ns(uart);
    uart.tx_event = sim_world_schedule_at(uart.tx_due_ns, tx_done, &uart);
}

void rx_arrived(void* context) {
    Uart& uart = *static_cast<Uart*>(context);
    uart.rx_event = 0;
    // With the FIFO full, the byte stays on the line; schedule_rx below then does nothing, and
    // read_rx restarts reception later.
    if (!uart.line.empty() && !rx_full(uart)) {
        take_from_line(uart);
        if (uart.peer != nullptr) {
            uart.peer->on_line_room();
        }
    }
    // Chained from rx_due_ns, like transmission, so late events do not slow reception.
    schedule_rx(uart, uart.rx_due_ns);
    update(uart);
}

// Without byte timing the FIFO fills from the line at once.
void receive_instantly(Uart& uart) {
    while (!uart.line.empty() && !rx_full(uart)) {
        take_from_line(uart);
    }
    // The peer is told there is room even if no byte moved.
    if (uart.peer != nullptr) {
        uart.peer->on_line_room();
    }
}

// The next byte on the line starts when the previous one has entered the FIFO.
void schedule_rx(Uart& uart, uint64_t line_free_ns) {
    // Only one receive event runs at a time, and nothing is scheduled while the FIFO is full.
    if (uart.rx_event != 0 || uart.line.empty() || rx_full(uart)) {
        return;
    }
    if (divisor_64ths(uart) == 0) {
        return;  // no baud rate: nothing moves
    }
    if (!baud_modelling) {
        receive_instantly(uart);
        return;
    }
    uart.rx_due_ns = line_free_ns + frame_ns(uart);
    uart.rx_event = sim_world_schedule_at(uart.rx_due_ns, rx_arrived, &uart);
}

uint8_t read_rx(Uart& uart) {
    // Reading an empty FIFO gives 0 and changes nothing.
    if (uart.rx_fifo.empty()) {
        return 0;
    }
    const uint8_t byte = uart.rx_fifo.pop();
    // Freeing a slot may let a byte waiting on the line start its frame.
    schedule_rx(uart);
    return byte;
}

uint32_t line_status(Uart& uart) {
    // Reading LSR clears the sticky error bits; DR, THRE and TEMT are computed fresh each time.
    uint32_t lsr = uart.lsr_errors;
    uart.lsr_errors = 0;
    if (!uart.rx_fifo.empty()) {
        lsr |= PLATFORM_UART_LSR_DR;
    }
    if (uart.tx_fifo.empty()) {
        lsr |= PLATFORM_UART_LSR_THRE;
        // TEMT needs both an empty FIFO and an idle shift register.
        if (!uart.shifting) {
            lsr |= PLATFORM_UART_LSR_TEMT;
        }
    }
    return lsr;
}

uint32_t uart_status(const Uart& uart) {
    uint32_t usr = 0;
    if (!tx_full(uart)) {
        usr |= PLATFORM_UART_USR_TFNF;
    }
    if (uart.tx_fifo.empty()) {
        usr |= PLATFORM_UART_USR_TFE;
    }
    if (!uart.rx_fifo.empty()) {
        usr |= PLATFORM_UART_USR_RFNE;
    }
    return usr;
}

void write_fifo_control(Uart& uart, uint32_t value) {
    const bool enabled = (value & PLATFORM_UART_FCR_FIFOE) != 0;
    // Toggling the FIFO enable discards both FIFOs; writing the same enable again keeps their
    // contents unless the reset bits are set.
    if (enabled != uart.fifo_enabled) {
        uart.rx_fifo.clear();
        uart.tx_fifo.clear();
    }
    uart.fifo_enabled = enabled;
    uart.rx_trigger = static_cast<uint8_t>((value >> PLATFORM_UART_FCR_RT_POS) & 0x3);
    if ((value & PLATFORM_UART_FCR_RFIFOR) != 0) {
        uart.rx_fifo.clear();
    }
    if ((value & PLATFORM_UART_FCR_XFIFOR) != 0) {
        uart.tx_fifo.clear();
    }
    // Enabling the FIFO raises its depth, so bytes held on the line may now fit.
    schedule_rx(uart);
}

void write_data(Uart& uart, uint32_t value) {
    // With DLAB set, data writes go to the divisor latch and transmit nothing.
    if ((uart.lcr & PLATFORM_UART_LCR_DLAB) != 0) {
        uart.dll = static_cast<uint8_t>(value);
        return;
    }
    // A byte written while the FIFO is full is discarded.
    if (!tx_full(uart)) {
        uart.tx_fifo.push(static_cast<uint8_t>(value));
    }
    start_tx(uart);
}

}  // namespace

void uart_reset_all() {
    for (Uart& uart : uarts) {
        UartPeer* const peer = uart.peer;
        // The object is rebuilt from Uart{}; cts then starts true and the attached peer is put
        // back.
        uart.~Uart();
        new (&uart) Uart{};
        uart.cts = true;
        uart.peer = peer;
    }
}

void uart_attach_peer(UartPort port, UartPeer* peer) {
    at(port).peer = peer;
}

uint32_t uart_read(UartPort port, uint32_t reg) {
    Uart& uart = at(port);
    // DLAB is sampled once per access and selects the register shared by the same offset.
    const bool dlab = (uart.lcr & PLATFORM_UART_LCR_DLAB) != 0;
    uint32_t value = 0;
    switch (reg) {
        case PlatformUartRbrThrDll:
            value = dlab ? uart.dll : read_rx(uart);
            break;
        case PlatformUartIerDlh:
            value = dlab ? uart.dlh : uart.ier;
            break;
        case PlatformUartIirFcr:
            // Bits 6 and 7 are set while the FIFO is enabled.
            value = interrupt_id(uart) | (uart.fifo_enabled ? 0xC0u : 0u);
            break;
        case PlatformUartLcr:
            value = uart.lcr;
            break;
        case PlatformUartMcr:
            value = uart.mcr;
            break;
        case PlatformUartLsr:
            // Has the side effect of clearing the sticky errors.
            value = line_status(uart);
            break;
        case PlatformUartMsr:
            value = uart.cts ? PLATFORM_UART_MSR_CTS : 0;
            break;
        case PlatformUartScr:
            value = uart.scr;
            break;
        case PlatformUartUsr:
            value = uart_status(uart);
            break;
        case PlatformUartDlf:
            value = uart.dlf;
            break;
        default:
            break;
    }
    // Reads have side effects too (RBR pops, LSR clears), so update runs after them as well.
    update(uart);
    return value;
}

void uart_write(UartPort port, uint32_t reg, uint32_t value) {
    Uart& uart = at(port);
    const bool dlab = (uart.lcr & PLATFORM_UART_LCR_DLAB) != 0;
    switch (reg) {
        case PlatformUartRbrThrDll:
            write_data(uart, value);
            break;
        case PlatformUartIerDlh:
            if (dlab) {
                uart.dlh = static_cast<uint8_t>(value);
            } else {
                // Only the low four IER bits are kept.
                uart.ier = static_cast<uint8_t>(value & 0x0F);
            }
            break;
        case PlatformUartIirFcr:
            write_fifo_control(uart, value);
            break;
        case PlatformUartLcr:
            uart.lcr = static_cast<uint8_t>(value);
            // A new rate applies from the next frame on.
            start_tx(uart);
            schedule_rx(uart);
            break;
        case PlatformUartMcr:
            uart.mcr = static_cast<uint8_t>(value);
            // Turning auto flow control off may unblock a byte held back by CTS.
            start_tx(uart);
            break;
        case PlatformUartScr:
            uart.scr = static_cast<uint8_t>(value);
            break;
        case PlatformUartDlf:
            // Takes effect on the next frame, like the divisor latch registers.
            uart.dlf = static_cast<uint8_t>(value & 0x3F);
            break;
        default:
            break;
    }
    update(uart);
}

uintptr_t uart_data_address(UartPort port) {
    // A DMA descriptor uses this address as a fixed source or destination; uart_port_at maps it
    // back to the port.
    return reinterpret_cast<uintptr_t>(&data_registers[static_cast<int>(port)]);
}

int uart_port_at(uintptr_t address) {
    for (int port = 0; port < kUartCount; ++port) {
        if (address == reinterpret_cast<uintptr_t>(&data_registers[port])) {
            return port;
        }
    }
    // -1 means the address is ordinary memory.
    return -1;
}

bool uart_dma_rx_request(UartPort port) {
    return !at(port).rx_fifo.empty();
}

bool uart_dma_tx_request(UartPort port) {
    const Uart& uart = at(port);
    // Without a baud rate the FIFO never drains, so no request is made.
    return divisor_64ths(uart) != 0 && !tx_full(uart);  // moving needs a baud rate
}

size_t uart_line_send(UartPort port, const uint8_t* data, size_t size) {
    Uart& uart = at(port);
    size_t sent = 0;
    // Stops at the first byte the line buffer refuses; the returned count tells the caller how
    // many got in.
    while (sent < size && uart.line.push(data[sent])) {
        ++sent;
    }
    schedule_rx(uart);
    // With baud modelling on, bytes reach the FIFO later and rx_arrived calls update then.
    if (!baud_modelling) {
        update(uart);  // the bytes are in the FIFO already: interrupts and DMA see them now
    }
    return sent;
}

size_t uart_line_backlog(UartPort port) {
    return at(port).line.size();
}

void uart_line_discard(UartPort port) {
    at(port).line.clear();
}

void uart_set_cts(UartPort port, bool clear_to_send) {
    Uart& uart = at(port);
    uart.cts = clear_to_send;
    start_tx(uart);
    if (!baud_modelling) {
        update(uart);  // the FIFO may have drained at once: DMA refills it now
    }
}

void uart_drain_tx(UartPort port) {
    Uart& uart = at(port);
    // Finishes the byte being shifted at once and hands it to the peer. If a baud rate is set, the
    // FIFO is then flushed, though send_instantly still honours CTS under auto flow control.
    if (uart.shifting) {
        sim_world_cancel(uart.tx_event);
        uart.tx_event = 0;
        uart.shifting = false;
        if (uart.peer != nullptr) {
            uart.peer->on_tx_byte(uart.shift_byte);
        }
    }
    if (frame_ns(uart) != 0) {
        send_instantly(uart);
    }
}

void uart_inject_line_status(UartPort port, uint32_t lsr_bits) {
    // Only OE, PE, FE and BI are kept. They attach to the next byte taken from the line, not to
    // bytes already in the FIFO.
    at(port).pending_errors |=
        static_cast<uint8_t>(lsr_bits & (PLATFORM_UART_LSR_OE | PLATFORM_UART_LSR_PE |
                                         PLATFORM_UART_LSR_FE | PLATFORM_UART_LSR_BI));
}

void uart_set_baud_modelling(bool enabled) {
    baud_modelling = enabled;
}

bool uart_baud_modelling() {
    return baud_modelling;
}

double uart_baud(UartPort port) {
    const uint32_t divisor = divisor_64ths(at(port));
    // A 48 MHz core and divisor 1666 give about 115246 baud.
    return divisor == 0 ? 0.0 : clock_tree_core_hz() * 4.0 / divisor;
}

}  // namespace simdev
