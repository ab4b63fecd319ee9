/*
 * Drives three UART ports through one table of fixed resources (peripheral, DMA channels,
 * interrupt number) and one table of per-port state (owning handle, callbacks, last FIFO control
 * value), both indexed by the handle's id. kiro_hal_serial_init must come first: it claims the
 * port's state slot, enables clocks and pins, then sets baud, FIFO, flow control and clears both
 * FIFOs. Data then moves by polling (tx, rx), by DMA, whose completion reaches the callbacks
 * through dma_tx_done and dma_rx_done, or by receive interrupts, where each vector calls
 * serve_interrupt for its port. kiro_hal_serial_deinit releases the slot so init can run again.
 */
#include "kiro_hal/kiro_hal_serial.h"

#include "kiro/core/check.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_bus.h"
#include "kiro_hal/kiro_hal_cortex.h"
#include "kiro_hal/kiro_hal_dma.h"
#include "kiro_hal/kiro_hal_resources.h"
#include "platform/clock.h"
#include "platform/cortex.h"
#include "platform/uart.h"

namespace {

// One baud range for every port; kiro_hal_serial_set_baud_rate refuses anything outside it through
// kiro_hal_serial_is_baud_rate_supported.
constexpr uint32_t kBaudMin = 9600;
constexpr uint32_t kBaudMax = 11'250'000;
// Marks a port with no DMA channel; the ULP row uses it, so every DMA function fails its check for
// that port.
constexpr uint16_t kNoDmaChannel = 0xFFFF;
constexpr uint32_t kSerialClockSource = 1;
constexpr uint32_t kUlpUartClockSource = 6;
constexpr uint32_t kRxInterruptPriority = 10;

// Row order must follow KiroHalSerialId, and each irqn must match the vector below that serves the
// same id (38, 39, 12).
typedef struct {
    PlatformUartId periph;
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    PlatformIrqn irqn;
} KiroHalSerialResources;

const KiroHalSerialResources kiro_hal_serial_resources[KiroHalSerialIdMax] = {
    {PlatformUartUsart0, KiroHalDmaChannelSrcUsart0, KiroHalDmaChannelDstUsart0, 38},
    {PlatformUartUart1, KiroHalDmaChannelSrcUart1, KiroHalDmaChannelDstUart1, 39},
    {PlatformUartUlp, kNoDmaChannel, kNoDmaChannel, 12},
};

// Mutable state of one port; zero-filled at start-up and by kiro_hal_serial_reset.
typedef struct {
    KiroHalSerialHandle* handle;  // the handle that initialised the port, null otherwise
    KiroHalSerialTxCallback tx_callback;
    KiroHalSerialRxCallback rx_callback;
    void* callback_context;
    uint32_t fifo_control;  // FCR is write-only: what was last written, without reset bits
} KiroHalSerial;

KiroHalSerial kiro_hal_serial[KiroHalSerialIdMax];

// Every public function runs this first, so a null handle or an id of KiroHalSerialIdMax or above
// stops before any register or table is touched.
KiroHalSerialId checked_id(const KiroHalSerialHandle* handle) {
    kiro_check(handle != nullptr);
    if (handle->id >= KiroHalSerialIdMax) {
        kiro_crash("Invalid serial id");
    }
    return handle->id;
}

PlatformUartId uart_of(const KiroHalSerialHandle* handle) {
    return kiro_hal_serial_resources[checked_id(handle)].periph;
}

uint32_t read(const KiroHalSerialHandle* handle, PlatformUartRegister reg) {
    return platform_uart_read(uart_of(handle), reg);
}

void write(const KiroHalSerialHandle* handle, PlatformUartRegister reg, uint32_t value) {
    platform_uart_write(uart_of(handle), reg, value);
}

// The value is cached before the write because kiro_hal_serial_clear must resend the same enable
// bits together with its reset bits; without the cache a reset would also turn the FIFOs and DMA
// mode off.
void write_fifo_control(const KiroHalSerialHandle* handle, uint32_t value) {
    kiro_hal_serial[checked_id(handle)].fifo_control = value;
    write(handle, PlatformUartIirFcr, value);
}

// Spins with no timeout until the clock switch is reported done, and clears the divider only once
// the switch has taken effect.
void select_serial_clock(PlatformClockUart uart) {
    platform_clock_uart_select(uart, kSerialClockSource);
    while (!platform_clock_uart_switch_done(uart)) {
    }
    platform_clock_uart_divider_clear(uart);
}

void init_usart0() {
    kiro_hal_bus_enable(KiroHalBusUSART1_PCLK);
    kiro_hal_bus_enable(KiroHalBusUSART1_SCLK);
    select_serial_clock(PlatformClockUartFirst);
    kiro_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn2USART0_RX);
    kiro_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn2USART0_TX);
}

// Both signals are routed to two pads each: the ULP pads, where the receive pad has a pull-up, and
// the i_ HP pads with no pull, whose transmit pad uses alternate function 9.
void init_uart1() {
    kiro_hal_bus_enable(KiroHalBusUSART2_PCLK);
    kiro_hal_bus_enable(KiroHalBusUSART2_SCLK);
    select_serial_clock(PlatformClockUartSecond);
    kiro_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6UART1_RX);
    kiro_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6UART1_TX);
    kiro_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn6UART1_RX);
    kiro_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9UART1_TX);
}

// The same three bus clocks are switched off again in the default case of disable_clocks.
void init_ulpuart() {
    kiro_hal_bus_enable(KiroHalBusUlpPCLK_UART);
    kiro_hal_bus_enable(KiroHalBusUlpSCLK_UART);
    kiro_hal_bus_enable(KiroHalBusULPSS_CLK);
    platform_clock_ulp_uart_select(kUlpUartClockSource);
    kiro_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_2);
    kiro_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn9ULPPERH_ON_SOC_GPIO_3);
    kiro_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
    kiro_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
}

// The id is already checked, so the default case covers only the ULP port.
void disable_clocks(KiroHalSerialId id) {
    switch (id) {
        case KiroHalSerialIdUsart0:
            kiro_hal_bus_disable(KiroHalBusUSART1_PCLK);
            kiro_hal_bus_disable(KiroHalBusUSART1_SCLK);
            break;
        case KiroHalSerialIdUart1:
            kiro_hal_bus_disable(KiroHalBusUSART2_PCLK);
            kiro_hal_bus_disable(KiroHalBusUSART2_SCLK);
            break;
        default:
            kiro_hal_bus_disable(KiroHalBusUlpPCLK_UART);
            kiro_hal_bus_disable(KiroHalBusUlpSCLK_UART);
            kiro_hal_bus_disable(KiroHalBusULPSS_CLK);
            break;
    }
}

// Null for KiroWaitForever: no deadline.
bool timed_out(const KiroHalCortexTimer* deadline) {
    // Reads the timer on every call, so the polling loops re-check the deadline on each pass.
    return deadline != nullptr && kiro_hal_cortex_timer_is_expired(*deadline);
}

// Runs in DMA completion context; the context is the handle registered with the channel by
// kiro_hal_serial_dma_tx.
void dma_tx_done(void* context) {
    KiroHalSerialHandle* handle = static_cast<KiroHalSerialHandle*>(context);
    const KiroHalSerial& port = kiro_hal_serial[checked_id(handle)];
    if (port.tx_callback != nullptr) {
        port.tx_callback(handle, KiroHalSerialTxEventComplete, port.callback_context);
    }
}

void dma_rx_done(void* context) {
    KiroHalSerialHandle* handle = static_cast<KiroHalSerialHandle*>(context);
    const KiroHalSerial& port = kiro_hal_serial[checked_id(handle)];
    if (port.rx_callback != nullptr) {
        port.rx_callback(handle, KiroHalSerialRxEventData, port.callback_context);
    }
}

// Sizes 0 and 1025 and above fail the check before any channel is set up.
void check_dma_size(size_t size) {
    kiro_check(size >= 1 && size <= KiroHalSerialDmaSizeMax);
}

// Several error bits can be set together, so the result may be a combination: OE and FE give 32 |
// 8 = 40. No LSR bit here produces KiroHalSerialRxEventNoiseError, and an LSR with none of the
// three bits gives 0.
KiroHalSerialRxEvent line_status_events(uint32_t lsr) {
    uint32_t events = 0;
    if ((lsr & PLATFORM_UART_LSR_OE) != 0)
        events |= KiroHalSerialRxEventOverrunError;
    if ((lsr & PLATFORM_UART_LSR_FE) != 0)
        events |= KiroHalSerialRxEventFrameError;
    if ((lsr & PLATFORM_UART_LSR_BI) != 0)
        events |= KiroHalSerialRxEventBreak;
    return static_cast<KiroHalSerialRxEvent>(events);
}

// Reads the interrupt cause again after each callback and returns only when the port reports none,
// so causes that arrive while one is served are handled in the same entry.
void serve_interrupt(KiroHalSerialId id) {
    const KiroHalSerial& port = kiro_hal_serial[id];
    const PlatformUartId uart = kiro_hal_serial_resources[id].periph;
    for (;;) {
        const uint32_t cause =
            platform_uart_read(uart, PlatformUartIirFcr) & PLATFORM_UART_IIR_ID_MASK;
        KiroHalSerialRxEvent event;
        if (cause == PLATFORM_UART_IIR_NONE) {
            return;
        } else if (cause == PLATFORM_UART_IIR_RX_DATA) {
            event = KiroHalSerialRxEventData;
        } else if (cause == PLATFORM_UART_IIR_CHAR_TIMEOUT) {
            event = KiroHalSerialRxEventIdle;
        } else if (cause == PLATFORM_UART_IIR_LINE_STATUS) {
            // The error bits are taken from LSR, the register whose read ends a line-status cause
            // on 16550-style UARTs.
            event = line_status_events(platform_uart_read(uart, PlatformUartLsr));
        } else {
            // kiro_hal_serial_enable_rx_interrupts enables only received-data and line-status
            // interrupts, so any other cause stops here.
            kiro_crash("Unexpected serial interrupt");
        }
        // With no receive callback a data cause is never drained, so this loop keeps seeing it; a
        // callback must be set before receive interrupts are enabled.
        if (port.rx_callback != nullptr) {
            port.rx_callback(port.handle, event, port.callback_context);
        }
    }
}

}  // namespace

// Clears only the driver's tables; no register is written.
void kiro_hal_serial_reset() {
    for (KiroHalSerial& port : kiro_hal_serial)
        port = {};
}

void kiro_hal_serial_init(KiroHalSerialHandle* handle, uint32_t baud) {
    const KiroHalSerialId id = checked_id(handle);
    // A second init without deinit fails here, since the slot still holds the first handle.
    kiro_check(kiro_hal_serial[id].handle == nullptr);
    kiro_hal_serial[id].handle = handle;
    switch (id) {
        case KiroHalSerialIdUsart0:
            init_usart0();
            break;
        case KiroHalSerialIdUart1:
            init_uart1();
            break;
        default:
            init_ulpuart();
            break;
    }
    // Baud is set before the FIFO because the divisor writes also rewrite LCR; the clear comes
    // last because it reuses the FIFO control value cached by enable_fifo.
    kiro_hal_serial_set_baud_rate(handle, baud);
    kiro_hal_serial_enable_fifo(handle);
    kiro_hal_serial_set_hw_flow_control(handle, KiroHalSerialHwFlowControlNone);
    kiro_hal_serial_clear(handle, KiroHalSerialDirectionTxRx);
}

// Pins, DMA channels and interrupt enables are left as they are; only the FIFO and the bus clocks
// are turned off.
void kiro_hal_serial_deinit(KiroHalSerialHandle* handle) {
    const KiroHalSerialId id = checked_id(handle);
    if (kiro_hal_serial[id].handle == nullptr) {
        return;  // never initialised: nothing to switch off
    }
    kiro_hal_serial_disable_fifo(handle);
    disable_clocks(id);
    // Cleared last, so a following kiro_hal_serial_init passes its ownership check.
    kiro_hal_serial[id].handle = nullptr;
}

bool kiro_hal_serial_is_baud_rate_supported(KiroHalSerialHandle* handle, uint32_t baud) {
    // Only validates the handle; the range is the same for every port.
    checked_id(handle);
    return baud >= kBaudMin && baud <= kBaudMax;
}

void kiro_hal_serial_set_baud_rate(KiroHalSerialHandle* handle, uint32_t baud) {
    kiro_check(kiro_hal_serial_is_baud_rate_supported(handle, baud));
    // 16x oversampling divisor in 1/64 units.
    const uint32_t divisor =
        static_cast<uint32_t>((static_cast<uint64_t>(SystemCoreClock) * 4) / baud);
    // Setting DLAB makes the data and interrupt-enable addresses reach the divisor latches
    // instead.
    write(handle, PlatformUartLcr, PLATFORM_UART_LCR_DLAB);
    write(handle, PlatformUartRbrThrDll, (divisor >> 6) & 0xFF);
    // Divisor bits above the 8 low integer bits; in the 115200 example this is 2777 >> 14 = 0.
    write(handle, PlatformUartIerDlh, divisor >> 14);
    write(handle, PlatformUartDlf, divisor % 64);
    // Writing LCR without DLAB gives the data and interrupt-enable addresses back and sets 8 data
    // bits, every other LCR field being zero.
    write(handle, PlatformUartLcr, PLATFORM_UART_LCR_DLS_8);
}

void kiro_hal_serial_set_hw_flow_control(KiroHalSerialHandle* handle,
                                         KiroHalSerialHwFlowControl flow_control) {
    const KiroHalSerialId id = checked_id(handle);
    switch (flow_control) {
        case KiroHalSerialHwFlowControlNone:
            write(handle, PlatformUartMcr, 0);
            // Only USART0 has RTS and CTS pads; on the other ports only MCR changes.
            if (id == KiroHalSerialIdUsart0) {
                kiro_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
                kiro_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
            }
            break;
        case KiroHalSerialHwFlowControlRtsCts:
            // Drives RTS and turns on automatic flow control in the UART.
            write(handle, PlatformUartMcr, PLATFORM_UART_MCR_RTS | PLATFORM_UART_MCR_AFCE);
            if (id == KiroHalSerialIdUsart0) {
                kiro_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                                      GpioAltFn2USART0_CTS);
                kiro_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo,
                                      GpioSpeedHigh, GpioAltFn2USART0_RTS);
            }
            break;
        default:
            // Any value outside the enum stops here.
            kiro_crash("Invalid flow control");
    }
}

void kiro_hal_serial_enable_fifo(KiroHalSerialHandle* handle) {
    // FIFOs on, with the DMA mode bit set.
    write_fifo_control(handle, PLATFORM_UART_FCR_FIFOE | PLATFORM_UART_FCR_DMAM);
}

void kiro_hal_serial_disable_fifo(KiroHalSerialHandle* handle) {
    // The cached value becomes 0 too, so a later clear sends its reset bits with the FIFOs off.
    write_fifo_control(handle, 0);
}

void kiro_hal_serial_set_callback(KiroHalSerialHandle* handle, KiroHalSerialTxCallback tx_callback,
                                  KiroHalSerialRxCallback rx_callback, void* context) {
    // All three are replaced together; null callbacks are allowed and simply skipped.
    KiroHalSerial& port = kiro_hal_serial[checked_id(handle)];
    port.tx_callback = tx_callback;
    port.rx_callback = rx_callback;
    port.callback_context = context;
}

size_t kiro_hal_serial_tx(KiroHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout) {
    checked_id(handle);
    kiro_check(buffer != nullptr);
    kiro_check(size > 0);
    KiroHalCortexTimer timer{};
    // The millisecond timeout is scaled by 1000 for the timer, and the deadline covers the whole
    // call rather than each byte.
    if (timeout != KiroWaitForever) {
        timer = kiro_hal_cortex_timer_get(timeout * 1000);
    }
    const KiroHalCortexTimer* deadline = timeout != KiroWaitForever ? &timer : nullptr;
    size_t written = 0;
    for (; written < size; ++written) {
        while ((read(handle, PlatformUartUsr) & PLATFORM_UART_USR_TFNF) == 0 &&
               !timed_out(deadline)) {
        }
        // Checked again after the wait, so a byte is never written once the deadline has passed.
        // With size 10 and expiry while waiting for byte 4, bytes 0 to 3 are sent and 4 is
        // returned.
        if (timed_out(deadline)) {
            break;
        }
        write(handle, PlatformUartRbrThrDll, buffer[written]);
    }
    return written;
}

bool kiro_hal_serial_tx_wait_complete(KiroHalSerialHandle* handle, uint32_t timeout) {
    checked_id(handle);
    KiroHalCortexTimer timer{};
    if (timeout != KiroWaitForever) {
        timer = kiro_hal_cortex_timer_get(timeout * 1000);
    }
    const KiroHalCortexTimer* deadline = timeout != KiroWaitForever ? &timer : nullptr;
    // The deadline is checked only while the FIFO is still non-empty, so an empty FIFO returns
    // true even after expiry.
    while ((read(handle, PlatformUartUsr) & PLATFORM_UART_USR_TFE) == 0) {
        if (timed_out(deadline)) {
            return false;
        }
    }
    return true;
}

bool kiro_hal_serial_rx_available(KiroHalSerialHandle* handle) {
    return (read(handle, PlatformUartUsr) & PLATFORM_UART_USR_RFNE) != 0;
}

// Performs no availability check; callers ask kiro_hal_serial_rx_available first.
uint8_t kiro_hal_serial_rx(KiroHalSerialHandle* handle) {
    return static_cast<uint8_t>(read(handle, PlatformUartRbrThrDll));
}

void kiro_hal_serial_clear(KiroHalSerialHandle* handle, KiroHalSerialDirection dir) {
    // Reset bits are ORed onto the cached FIFO control value so the FIFO and DMA settings stay as
    // they were.
    const uint32_t fifo_control = kiro_hal_serial[checked_id(handle)].fifo_control;
    if ((dir & KiroHalSerialDirectionTx) != 0) {
        write(handle, PlatformUartIirFcr, fifo_control | PLATFORM_UART_FCR_XFIFOR);
        // Spins with no timeout until the reset shows in the status register.
        while ((read(handle, PlatformUartUsr) & PLATFORM_UART_USR_TFE) == 0) {
        }
    }
    if ((dir & KiroHalSerialDirectionRx) != 0) {
        write(handle, PlatformUartIirFcr, fifo_control | PLATFORM_UART_FCR_RFIFOR);
        while ((read(handle, PlatformUartUsr) & PLATFORM_UART_USR_RFNE) != 0) {
        }
    }
}

void kiro_hal_serial_dma_tx(KiroHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    // The ULP port has no DMA channel, so its calls fail the check below.
    const KiroHalSerialResources& resources = kiro_hal_serial_resources[checked_id(handle)];
    kiro_check(resources.dma_tx_channel != kNoDmaChannel);
    kiro_check(buffer != nullptr);
    check_dma_size(size);
    // The callback is registered before the channel starts, so a completion cannot arrive without
    // it.
    kiro_hal_dma_set_callback(resources.dma_tx_channel, dma_tx_done, handle);
    const KiroHalDmaTransfer transfer = {
        .src_address = reinterpret_cast<uintptr_t>(buffer),
        .dst_address = platform_uart_data_register_address(resources.periph),
        .count = static_cast<uint32_t>(size),
        .type = KiroHalDmaTransferTypeSimple,
        .src_width = KiroHalDmaDataWidth8,
        .src_increment = KiroHalDmaAddressIncrement8,
        .dst_width = KiroHalDmaDataWidth8,
        .dst_increment = KiroHalDmaAddressIncrementNone,
    };
    kiro_hal_dma_init_channel(resources.dma_tx_channel, &transfer);
}

void kiro_hal_serial_dma_rx_start(KiroHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    const KiroHalSerialResources& resources = kiro_hal_serial_resources[checked_id(handle)];
    kiro_check(resources.dma_rx_channel != kNoDmaChannel);
    kiro_check(buffer != nullptr);
    check_dma_size(size);
    // As for transmit, the callback is installed first; here the data register is the fixed source
    // and the buffer advances.
    kiro_hal_dma_set_callback(resources.dma_rx_channel, dma_rx_done, handle);
    const KiroHalDmaTransfer transfer = {
        .src_address = platform_uart_data_register_address(resources.periph),
        .dst_address = reinterpret_cast<uintptr_t>(buffer),
        .count = static_cast<uint32_t>(size),
        .type = KiroHalDmaTransferTypeSimple,
        .src_width = KiroHalDmaDataWidth8,
        .src_increment = KiroHalDmaAddressIncrementNone,
        .dst_width = KiroHalDmaDataWidth8,
        .dst_increment = KiroHalDmaAddressIncrement8,
    };
    kiro_hal_dma_init_channel(resources.dma_rx_channel, &transfer);
}

void kiro_hal_serial_dma_rx_stop(KiroHalSerialHandle* handle) {
    const KiroHalSerialResources& resources = kiro_hal_serial_resources[checked_id(handle)];
    kiro_check(resources.dma_rx_channel != kNoDmaChannel);
    // Stops the channel and leaves the UART itself configured.
    kiro_hal_dma_deinit_channel(resources.dma_rx_channel);
}

void kiro_hal_serial_enable_rx_interrupts(KiroHalSerialHandle* handle) {
    const KiroHalSerialResources& resources = kiro_hal_serial_resources[checked_id(handle)];
    write(handle, PlatformUartIerDlh, PLATFORM_UART_IER_ERBFI | PLATFORM_UART_IER_ELSI);
    // A request left pending from earlier is cleared so it does not fire as soon as the line is
    // enabled.
    platform_nvic_clear_pending(resources.irqn);
    platform_nvic_set_priority(resources.irqn, kRxInterruptPriority);
    platform_nvic_enable_irq(resources.irqn);
}

void kiro_hal_serial_disable_rx_interrupts(KiroHalSerialHandle* handle) {
    const KiroHalSerialResources& resources = kiro_hal_serial_resources[checked_id(handle)];
    // The interrupt line is disabled before the UART's enables are cleared.
    platform_nvic_disable_irq(resources.irqn);
    write(handle, PlatformUartIerDlh, 0);
}

extern "C" {
// Vector 38 serves the USART0 row, whose irqn entry is 38.
void IRQ038_Handler() {
    serve_interrupt(KiroHalSerialIdUsart0);
}
void IRQ039_Handler() {
    serve_interrupt(KiroHalSerialIdUart1);
}
void IRQ012_Handler() {
    serve_interrupt(KiroHalSerialIdUlpuart);
}
}
