/*
 * Maps the UART register calls onto the simulated UART device. Each port id is taken modulo
 * PlatformUartCount, so with a count of 2, id 3 reaches port 1.
 */
#include "platform/uart.h"

#include "register_access.h"
#include "sim/devices/uart.h"

using platform::register_read;
using platform::register_write;

uint32_t platform_uart_read(PlatformUartId uart, PlatformUartRegister reg) {
    register_read();
    return simdev::uart_read(static_cast<simdev::UartPort>(uart % PlatformUartCount), reg);
}

void platform_uart_write(PlatformUartId uart, PlatformUartRegister reg, uint32_t value) {
    register_write();
    simdev::uart_write(static_cast<simdev::UartPort>(uart % PlatformUartCount), reg, value);
}

// There is no access point here, because the call only computes the data register's address and
// touches no register.
uintptr_t platform_uart_data_register_address(PlatformUartId uart) {
    return simdev::uart_data_address(static_cast<simdev::UartPort>(uart % PlatformUartCount));
}
