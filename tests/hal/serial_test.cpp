// The serial driver on the UART models and serial control's port ownership and log routing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hal_run.h"
#include "kiro/core/kernel.h"
#include "kiro_hal/kiro_hal_serial.h"
#include "kiro_hal/kiro_hal_serial_control.h"
#include "kiro/core/log.h"
#include "sim/devices/uart.h"
#include "kiro/core/thread.h"

namespace {

using simdev::UartPort;

// Both bounds are inclusive, and 9599 and 11250001 are rejected. The check needs no run, so a
// handle is built directly.
TEST(HalSerial, BaudRatesFrom9600To11250000AreSupported) {
    KiroHalSerialHandle handle = {KiroHalSerialIdUsart0, true};
    const struct {
        uint32_t baud;
        bool supported;
    } cases[] = {
        {9599, false}, {9600, true}, {230400, true}, {11'250'000, true}, {11'250'001, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(kiro_hal_serial_is_baud_rate_supported(&handle, c.baud), c.supported) << c.baud;
    }
}

// Reads the rate the sim derives from the programmed divisor. 11.25 MBd comes out exact, and 9600
// lands within 0.01 Bd.
TEST(HalSerial, DivisorGivesTheRateOnTheLine) {
    static double usart0_baud, uart1_baud;
    ASSERT_EQ(k40test::run_started([] {
                  KiroHalSerialHandle* fast =
                      kiro_hal_serial_control_acquire(KiroHalSerialIdUsart0);
                  KiroHalSerialHandle* slow = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
                  kiro_hal_serial_init(fast, 11'250'000);
                  kiro_hal_serial_init(slow, 9600);
                  usart0_baud = simdev::uart_baud(UartPort::Usart0);
                  uart1_baud = simdev::uart_baud(UartPort::Uart1);
              }),
              SimRunResult::Stopped);
    EXPECT_DOUBLE_EQ(usart0_baud, 11'250'000.0);
    EXPECT_NEAR(uart1_baud, 9600.0, 0.01);
}

TEST(HalSerialControl, LoggingConfigAcceptsFourMegabaud) {
    static double baud;
    ASSERT_EQ(k40test::run_started([] {
                  kiro_hal_serial_control_set_logging_config(KiroHalSerialIdUlpuart, 4'000'000);
                  baud = simdev::uart_baud(UartPort::Ulp);
              }),
              SimRunResult::Stopped);
    // The tolerance is 0.1 % of the requested rate.
    EXPECT_NEAR(baud, 4'000'000.0, 4'000'000.0 / 1000);
}

// Logging starts on the ULP UART at 230400. While the port is owned, lines still reach the logging
// core's sinks but not the line. A second acquire gets nullptr, and release restores both the log
// route and its baud rate.
TEST(HalSerialControl, AcquiringTheLogPortSilencesTheLogAndReleasingBringsItBack) {
    static bool busy_while_owned, busy_after;
    static KiroHalSerialHandle* second;
    static double baud_after;
    ASSERT_EQ(k40test::run_started(
                  [] {
                      kiro_log_print_format(KiroLogLevelInfo, "Probe", "before");
                      kiro_delay_ms(20);  // let the line finish before the port changes hands
                      KiroHalSerialHandle* port =
                          kiro_hal_serial_control_acquire(KiroHalSerialIdUlpuart);
                      second = kiro_hal_serial_control_acquire(KiroHalSerialIdUlpuart);
                      busy_while_owned = kiro_hal_serial_control_is_busy(KiroHalSerialIdUlpuart);
                      kiro_log_print_format(KiroLogLevelInfo, "Probe", "while owned");
                      kiro_hal_serial_control_release(port);
                      busy_after = kiro_hal_serial_control_is_busy(KiroHalSerialIdUlpuart);
                      baud_after = simdev::uart_baud(UartPort::Ulp);
                      kiro_log_print_format(KiroLogLevelInfo, "Probe", "after");
                      kiro_delay_ms(20);
                  },
                  true),
              SimRunResult::Stopped);
    const std::string port = k40test::log_port_output();
    EXPECT_NE(port.find("before\r\n"), std::string::npos);
    EXPECT_EQ(port.find("while owned"), std::string::npos);
    EXPECT_NE(port.find("after\r\n"), std::string::npos);
    EXPECT_NE(k40test::captured_log().find("while owned"), std::string::npos);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy_while_owned);
    EXPECT_FALSE(busy_after);
    EXPECT_NEAR(baud_after, 230400.0, 1.0);
}

// With CTS held off, the 16-byte FIFO fills at once and nothing drains, so the 5 ms write returns
// 16. With CTS on, 10 ms adds roughly 9 more bytes, checked as 8 to 10.
TEST(HalSerial, PolledWriteReturnsTheCountWrittenWhenTheTimeOutExpires) {
    static size_t held, flowing;
    ASSERT_EQ(k40test::run_started([] {
                  static uint8_t data[100];
                  KiroHalSerialHandle* port = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
                  kiro_hal_serial_init(port, 9600);
                  kiro_hal_serial_set_hw_flow_control(port, KiroHalSerialHwFlowControlRtsCts);
                  simdev::uart_set_cts(UartPort::Uart1, false);  // the peer holds us
                  held = kiro_hal_serial_tx(port, data, sizeof data, 5);
                  // Empties the transmit side so the second write again starts with a FIFO able to
                  // take 16 bytes at once.
                  kiro_hal_serial_clear(port, KiroHalSerialDirectionTx);
                  simdev::uart_set_cts(UartPort::Uart1, true);
                  // 9600 baud: a byte every 1.04 ms after the 16 the FIFO takes at once.
                  flowing = kiro_hal_serial_tx(port, data, sizeof data, 10);
              }),
              SimRunResult::Stopped);
    EXPECT_EQ(held, 16u);
    EXPECT_GE(flowing, 16u + 8);
    EXPECT_LE(flowing, 16u + 10);
}

// The far end of USART0 sends back everything it gets.
class Echo final : public simdev::UartPeer {
public:
    // Sends each byte back on the same port as soon as it leaves, so the receive buffer fills in
    // step with transmission.
    void on_tx_byte(uint8_t byte) override { simdev::uart_line_send(UartPort::Usart0, &byte, 1); }
};

// Set by the test body so that callbacks running in the interrupt handler can signal its thread.
KiroThreadId waiter;
std::vector<uint32_t> rx_events;

// Receive callbacks run in the interrupt handler, where the firmware must not allocate: room for
// the events is made before the run.
void expect_rx_events() {
    rx_events.clear();
    rx_events.reserve(256);
}

// Flag 1 signals transmit complete and flag 4 any other transmit event, so waiting on 1 and 2
// ignores the rest.
void on_tx(KiroHalSerialHandle*, KiroHalSerialTxEvent event, void*) {
    kiro_thread_flags_set(waiter, event == KiroHalSerialTxEventComplete ? 1 : 4);
}

// Every receive event is recorded, but only a data event with a handle wakes the waiter, with flag
// 2.
void on_rx(KiroHalSerialHandle* handle, KiroHalSerialRxEvent event, void*) {
    rx_events.push_back(event);
    if (event == KiroHalSerialRxEventData && handle != nullptr) {
        kiro_thread_flags_set(waiter, 2);
    }
}

// 1024 bytes with the pattern i × 7 (mod 256) go out by DMA, and the echo fills received. The test
// waits up to 100 ms for both transmit complete and received data, then checks the bytes match one
// for one.
TEST(HalSerial, DmaLoopbackOfAFullFrameAtTheLinkRate) {
    static Echo echo;
    static uint8_t sent[1024], received[1024];
    static uint32_t flags;
    static bool drained;
    simdev::uart_attach_peer(UartPort::Usart0, &echo);
    expect_rx_events();
    ASSERT_EQ(k40test::run_started([] {
                  for (size_t i = 0; i < sizeof sent; ++i)
                      sent[i] = static_cast<uint8_t>(i * 7);
                  waiter = kiro_thread_get_current_id();
                  KiroHalSerialHandle* port =
                      kiro_hal_serial_control_acquire(KiroHalSerialIdUsart0);
                  kiro_hal_serial_init(port, 11'250'000);
                  kiro_hal_serial_set_hw_flow_control(port, KiroHalSerialHwFlowControlRtsCts);
                  kiro_hal_serial_set_callback(port, on_tx, on_rx, nullptr);
                  // Reception is armed before transmission because the echo returns each byte
                  // immediately.
                  kiro_hal_serial_dma_rx_start(port, received, sizeof received);
                  kiro_hal_serial_dma_tx(port, sent, sizeof sent);
                  flags = kiro_thread_flags_wait(1 | 2, KiroFlagWaitAll, 100);
                  drained = kiro_hal_serial_tx_wait_complete(port, 10);
              }),
              SimRunResult::Stopped);
    // Detached after the run so later tests on USART0 see no echo.
    simdev::uart_attach_peer(UartPort::Usart0, nullptr);
    EXPECT_EQ(flags & 3u, 3u);
    EXPECT_TRUE(drained);
    EXPECT_EQ(std::memcmp(sent, received, sizeof sent), 0);
}

// One injected line status with break and framing bits becomes a single event carrying both flags.
// The byte sent after it becomes one data event, so exactly two are recorded.
TEST(HalSerial, InterruptCausesBecomeReceiveEvents) {
    expect_rx_events();
    ASSERT_EQ(k40test::run_started([] {
                  waiter = kiro_thread_get_current_id();
                  KiroHalSerialHandle* port = kiro_hal_serial_control_acquire(KiroHalSerialIdUart1);
                  kiro_hal_serial_init(port, 115200);
                  kiro_hal_serial_set_callback(
                      port, nullptr,
                      [](KiroHalSerialHandle* handle, KiroHalSerialRxEvent event, void*) {
                          rx_events.push_back(event);
                          if (event != KiroHalSerialRxEventData)
                              return;
                          // Reads out each waiting byte, emptying the receive side before the
                          // handler returns.
                          while (kiro_hal_serial_rx_available(handle))
                              kiro_hal_serial_rx(handle);
                      },
                      nullptr);
                  kiro_hal_serial_enable_rx_interrupts(port);
                  simdev::uart_inject_line_status(UartPort::Uart1, 0x10 | 0x08);  // break, framing
                  const uint8_t byte = 0x55;
                  simdev::uart_line_send(UartPort::Uart1, &byte, 1);
                  kiro_delay_ms(2);
              }),
              SimRunResult::Stopped);
    ASSERT_EQ(rx_events.size(), 2u);
    EXPECT_EQ(rx_events[0],
              static_cast<uint32_t>(KiroHalSerialRxEventBreak | KiroHalSerialRxEventFrameError));
    EXPECT_EQ(rx_events[1], static_cast<uint32_t>(KiroHalSerialRxEventData));
}

}  // namespace
