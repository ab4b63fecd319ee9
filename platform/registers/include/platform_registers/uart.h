#pragma once
// The three UARTs (USART0, UART1 and the ULP UART): 16550-style registers with a 16-byte FIFO
// per direction, a fractional divisor, auto RTS/CTS and DMA requests.
// Register layout, shared by the peripheral library and the device model.
#include <stdint.h>

typedef enum {
    PlatformUartUsart0 = 0,
    PlatformUartUart1 = 1,
    PlatformUartUlp = 2,
    PlatformUartCount = 3,
} PlatformUartId;

typedef enum {
    PlatformUartRbrThrDll = 0,  // receive buffer / transmit holding / divisor latch low
    PlatformUartIerDlh = 1,     // interrupt enable / divisor latch high
    PlatformUartIirFcr = 2,     // interrupt identification (read) / FIFO control (write)
    PlatformUartLcr = 3,        // line control
    PlatformUartMcr = 4,        // modem control
    PlatformUartLsr = 5,        // line status
    PlatformUartMsr = 6,        // modem status
    PlatformUartScr = 7,        // scratch
    PlatformUartUsr = 8,        // UART status (FIFO levels as flags)
    PlatformUartDlf = 9,        // divisor latch fraction, in 1/64
} PlatformUartRegister;

enum : uint32_t { PlatformUartFifoDepth = 16 };

#define PLATFORM_UART_IER_ERBFI 0x01u  // received data available (and character time-out)
#define PLATFORM_UART_IER_ETBEI 0x02u  // transmit holding register empty
#define PLATFORM_UART_IER_ELSI 0x04u   // receiver line status

#define PLATFORM_UART_IIR_ID_MASK 0x0Fu
#define PLATFORM_UART_IIR_NONE 0x1u
#define PLATFORM_UART_IIR_THR_EMPTY 0x2u
#define PLATFORM_UART_IIR_RX_DATA 0x4u
#define PLATFORM_UART_IIR_LINE_STATUS 0x6u
#define PLATFORM_UART_IIR_CHAR_TIMEOUT 0xCu

#define PLATFORM_UART_FCR_FIFOE 0x01u
#define PLATFORM_UART_FCR_RFIFOR 0x02u  // reset the receive FIFO
#define PLATFORM_UART_FCR_XFIFOR 0x04u  // reset the transmit FIFO
#define PLATFORM_UART_FCR_DMAM 0x08u    // DMA mode 1
#define PLATFORM_UART_FCR_RT_POS 6u     // receive trigger: 1 byte, 1/4, 1/2, 2 less than full
#define PLATFORM_UART_FCR_TET_POS 4u    // transmit empty trigger

#define PLATFORM_UART_LCR_DLS_8 0x03u  // 8 data bits
#define PLATFORM_UART_LCR_STOP_2 0x04u
#define PLATFORM_UART_LCR_PEN 0x08u
#define PLATFORM_UART_LCR_DLAB 0x80u

#define PLATFORM_UART_MCR_RTS 0x02u
#define PLATFORM_UART_MCR_AFCE 0x20u  // auto flow control

#define PLATFORM_UART_LSR_DR 0x01u
#define PLATFORM_UART_LSR_OE 0x02u
#define PLATFORM_UART_LSR_PE 0x04u
#define PLATFORM_UART_LSR_FE 0x08u
#define PLATFORM_UART_LSR_BI 0x10u
#define PLATFORM_UART_LSR_THRE 0x20u
#define PLATFORM_UART_LSR_TEMT 0x40u

#define PLATFORM_UART_MSR_CTS 0x10u

#define PLATFORM_UART_USR_TFNF 0x02u  // transmit FIFO not full
#define PLATFORM_UART_USR_TFE 0x04u   // transmit FIFO empty
#define PLATFORM_UART_USR_RFNE 0x08u  // receive FIFO not empty
