/*
 * Models a uDMA controller whose channels 24-27 are wired to the receive and transmit requests of
 * two UARTs. Firmware points it at a descriptor table in memory and enables channels.
 * udma_service, called from UART updates and channel enables, sweeps the wired channels and moves
 * items for as long as each UART asks. move_items copies between memory and UART data registers,
 * counting down the descriptor's N-1 field; when a transfer ends, it marks the channel done and
 * raises the uDMA interrupt. A software request on an unwired channel runs its whole transfer at
 * once.
 */
#include "sim/devices/udma.h"

#include <cstring>

#include "platform_registers/uart.h"
#include "platform_registers/udma.h"
#include "sim/devices/irq.h"
#include "sim/devices/uart.h"

namespace simdev {
namespace {

constexpr uint32_t kUdma0Irq = 33;

enum class Request { None, UartRx, UartTx };

struct PeripheralWiring {
    Request request;
    UartPort port;
};

// Unwired channels report None, and their port is then ignored, because uart_requests returns
// false for None.
PeripheralWiring wiring(uint32_t channel) {
    switch (channel) {
        case 24:
            return {Request::UartRx, UartPort::Usart0};
        case 25:
            return {Request::UartTx, UartPort::Usart0};
        case 26:
            return {Request::UartRx, UartPort::Uart1};
        case 27:
            return {Request::UartTx, UartPort::Uart1};
        default:
            return {Request::None, UartPort::Usart0};
    }
}

struct Udma {
    PlatformUdmaDescriptorTable* table;
    bool enabled;
    // Channel bitmasks use one bit per channel, so channel numbers must stay below 32.
    uint32_t channel_enabled;
    uint32_t request_masked;
    uint32_t alternate;
    uint32_t peripheral_request;
    // Set when a channel's transfer completes and cleared only by udma_done_clear.
    uint32_t done;
    // Reentry guard for udma_service while it is moving items.
    bool servicing;
};
constinit Udma udma;

uint32_t field(uint32_t control, uint32_t pos, uint32_t mask) {
    return (control >> pos) & mask;
}

uint32_t item_bytes(uint32_t size_code) {
    // Size codes 0, 1 and 2 give 1, 2 and 4 bytes; larger codes are treated as 4.
    return 1u << (size_code > 2 ? 2 : size_code);
}

// Address of the current item: end - remaining-after-this x increment.
uintptr_t item_address(uintptr_t end, uint32_t increment, uint32_t n_minus_1) {
    if (increment == PLATFORM_UDMA_INCREMENT_NONE) {
        return end;
    }
    // The increment code is a shift: with code 2 and 3 items left after this one, the item lies 12
    // bytes before end.
    return end - (static_cast<uintptr_t>(n_minus_1) << increment);
}

bool channel_active(uint32_t channel) {
    const uint32_t bit = 1u << channel;
    if (!udma.enabled || udma.table == nullptr || (udma.channel_enabled & bit) == 0) {
        return false;
    }
    // A cycle field of 0 means the descriptor is stopped, which is how move_items leaves it when
    // done.
    return field(udma.table->primary[channel].control, PLATFORM_UDMA_CONTROL_CYCLE_POS,
                 PLATFORM_UDMA_CONTROL_CYCLE_MASK) != 0;
}

bool uart_requests(const PeripheralWiring& wire) {
    switch (wire.request) {
        case Request::UartRx:
            return uart_dma_rx_request(wire.port);
        case Request::UartTx:
            return uart_dma_tx_request(wire.port);
        case Request::None:
            break;
    }
    return false;
}

// A fixed address (no increment) may be a UART's data register; resolved once per burst.
int fixed_port(uintptr_t end, uint32_t increment) {
    return increment == PLATFORM_UDMA_INCREMENT_NONE ? uart_port_at(end) : -1;
}

uint32_t read_item(int port, uintptr_t address, uint32_t bytes) {
    if (port >= 0) {
        // A UART port reads one byte from RBR through uart_read, whatever the address and size, so
        // the FIFO pops and update runs.
        return uart_read(static_cast<UartPort>(port), PlatformUartRbrThrDll);
    }
    uint32_t value = 0;
    // Only the item's width is copied into a zeroed word.
    std::memcpy(&value, reinterpret_cast<const void*>(address), bytes);
    return value;
}

void write_item(int port, uintptr_t address, uint32_t bytes, uint32_t value) {
    if (port >= 0) {
        uart_write(static_cast<UartPort>(port), PlatformUartRbrThrDll, value);
        return;
    }
    std::memcpy(reinterpret_cast<void*>(address), &value, bytes);
}

// Moves items while the peripheral asks for them (one item for a software request's caller to
// repeat); returns false when the channel finished its transfer. The descriptor is decoded once
// and written back once: nothing a bus access reaches looks at it, or at the channel's enable
// and request bits, in between.
bool move_items(uint32_t channel, bool peripheral) {
    PlatformUdmaDescriptor& descriptor = udma.table->primary[channel];
    // The control word is read once here and written back only after the loop.
    const uint32_t control = descriptor.control;
    uint32_t n_minus_1 =
        field(control, PLATFORM_UDMA_CONTROL_N_MINUS_1_POS, PLATFORM_UDMA_CONTROL_N_MINUS_1_MASK);
    const uint32_t src_bytes = item_bytes(field(control, PLATFORM_UDMA_CONTROL_SRC_SIZE_POS, 3));
    const uint32_t dst_bytes = item_bytes(field(control, PLATFORM_UDMA_CONTROL_DST_SIZE_POS, 3));
    const uint32_t src_increment = field(control, PLATFORM_UDMA_CONTROL_SRC_INC_POS, 3);
    const uint32_t dst_increment = field(control, PLATFORM_UDMA_CONTROL_DST_INC_POS, 3);
    const int src_port = fixed_port(descriptor.src_end, src_increment);
    const int dst_port = fixed_port(descriptor.dst_end, dst_increment);
    const PeripheralWiring wire = wiring(channel);
    for (;;) {
        const uintptr_t src = item_address(descriptor.src_end, src_increment, n_minus_1);
        const uintptr_t dst = item_address(descriptor.dst_end, dst_increment, n_minus_1);
        write_item(dst_port, dst, dst_bytes, read_item(src_port, src, src_bytes));
        // A count of 0 means the item just moved was the last.
        if (n_minus_1 == 0) {
            // Done: the controller writes the descriptor back as stopped.
            descriptor.control = control & ~(PLATFORM_UDMA_CONTROL_CYCLE_MASK |
                                             (PLATFORM_UDMA_CONTROL_N_MINUS_1_MASK
                                              << PLATFORM_UDMA_CONTROL_N_MINUS_1_POS));
            udma.channel_enabled &= ~(1u << channel);
            udma.done |= 1u << channel;
            raise_irq(kUdma0Irq);
            return false;
        }
        --n_minus_1;
        // A software request moves one item per call. A peripheral burst goes on while the UART
        // still asks, so a TX channel stops once the FIFO is full.
        if (!peripheral || !uart_requests(wire)) {
            break;
        }
    }
    // The remaining count is stored so that the next call resumes where this one stopped.
    descriptor.control =
        (control & ~(PLATFORM_UDMA_CONTROL_N_MINUS_1_MASK << PLATFORM_UDMA_CONTROL_N_MINUS_1_POS)) |
        (n_minus_1 << PLATFORM_UDMA_CONTROL_N_MINUS_1_POS);
    return true;
}

bool peripheral_requests(uint32_t channel) {
    const uint32_t bit = 1u << channel;
    // A peripheral request counts only when it is enabled and not masked for the channel.
    if ((udma.peripheral_request & bit) == 0 || (udma.request_masked & bit) != 0) {
        return false;
    }
    return uart_requests(wiring(channel));
}

}  // namespace

void udma_reset() {
    udma = Udma{};
}

void udma_set_control_base(void* table) {
    udma.table = static_cast<PlatformUdmaDescriptorTable*>(table);
}

void udma_enable_controller() {
    udma.enabled = true;
}

void udma_channel_enable(uint32_t channel, bool enabled) {
    if (enabled) {
        udma.channel_enabled |= 1u << channel;
    } else {
        udma.channel_enabled &= ~(1u << channel);
    }
    // Enabling a wired channel whose UART is already asking starts moving items within this call.
    udma_service();
}

void udma_channel_request_mask_clear(uint32_t channel) {
    udma.request_masked &= ~(1u << channel);
}

void udma_channel_alternate_clear(uint32_t channel) {
    udma.alternate &= ~(1u << channel);
}

void udma_channel_peripheral_request_enable(uint32_t channel) {
    udma.peripheral_request |= 1u << channel;
}

void udma_channel_software_request(uint32_t channel) {
    if (!channel_active(channel)) {
        return;
    }
    if (wiring(channel).request == Request::None) {
        // Loops until move_items reports completion, so the whole memory transfer happens inside
        // this call.
        while (move_items(channel, false)) {
        }
        return;
    }
    // Wired channels move only as far as their UART asks, and only through udma_service, which
    // also requires the peripheral request to be enabled.
    udma_service();
}

uint32_t udma_done_status() {
    return udma.done;
}

void udma_done_clear(uint32_t channel) {
    udma.done &= ~(1u << channel);
}

void udma_service() {
    // Moving an item touches a UART, which asks for service again; the outer loop covers it.
    if (udma.servicing) {
        return;
    }
    udma.servicing = true;
    bool moved = true;
    // Sweeps repeat until one moves nothing, because a move on one channel can change what another
    // UART asks for.
    while (moved) {
        moved = false;
        for (uint32_t channel = 24; channel <= 27; ++channel) {
            if (channel_active(channel) && peripheral_requests(channel)) {
                moved = true;
                // The return value is ignored, since completion is already recorded in done and
                // the channel's enable bit.
                move_items(channel, true);
            }
        }
    }
    udma.servicing = false;
}

}  // namespace simdev
