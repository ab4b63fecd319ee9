#pragma once
// The three UARTs (USART0, UART1 and the ULP UART): 16550-style registers with a 16-byte FIFO
// per direction, a fractional divisor, auto RTS/CTS and DMA requests.
#include <stdint.h>

#include "platform_registers/uart.h"

uint32_t platform_uart_read(PlatformUartId uart, PlatformUartRegister reg);
void platform_uart_write(PlatformUartId uart, PlatformUartRegister reg, uint32_t value);
// Bus address of the receive buffer / transmit holding register, for DMA descriptors.
uintptr_t platform_uart_data_register_address(PlatformUartId uart);
