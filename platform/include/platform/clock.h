#pragma once
// The clock tree: peripheral clock gating, the SoC and interface PLLs, the core clock
// selection, the UART clock selections and the QSPI flash clock.
#include <stdint.h>

// Clock-enable registers. The three M4 registers are changed through separate set and clear
// registers; the ULP register is read, modified and written.
typedef enum {
    PlatformClockEnableM4First = 0,
    PlatformClockEnableM4Second = 1,
    PlatformClockEnableM4Third = 2,
    PlatformClockEnableUlp = 3,
} PlatformClockEnableRegister;

uint32_t platform_clock_enable_read(PlatformClockEnableRegister reg);
void platform_clock_enable_set(PlatformClockEnableRegister reg, uint32_t mask);     // M4 only
void platform_clock_enable_clear(PlatformClockEnableRegister reg, uint32_t mask);   // M4 only
void platform_clock_enable_write(PlatformClockEnableRegister reg, uint32_t value);  // ULP only

// Fixed values the PLLs need before they may be programmed (bias, loop filter, regulator).
typedef enum {
    PlatformClockPrepPllBias = 0,
    PlatformClockPrepPllLoopFilter = 1,
    PlatformClockPrepPllRegulator = 2,
} PlatformClockPrepRegister;
#define PLATFORM_CLOCK_PREP_PLL_BIAS_VALUE 0x00000C00u
#define PLATFORM_CLOCK_PREP_PLL_LOOP_FILTER_VALUE 0x000001E4u
#define PLATFORM_CLOCK_PREP_PLL_REGULATOR_VALUE 0x00006A00u
void platform_clock_prep_write(PlatformClockPrepRegister reg, uint32_t value);

enum : uint32_t { PlatformClockReferenceHz = 40000000u };

// Results of the clock calls: 0 on success.
typedef enum {
    PlatformClockOk = 0,
    PlatformClockErrorNotPrepared = 1,  // PLL programmed before the preparation values
    PlatformClockErrorFrequency = 2,    // out of the PLL's range
    PlatformClockErrorNotLocked = 3,    // source selected while its PLL does not run
} PlatformClockStatus;

// PLL outputs of at most 180 MHz (SoC) and 160 MHz (interface), from the reference.
PlatformClockStatus platform_clock_soc_pll_set(uint32_t frequency_hz, uint32_t reference_hz);
PlatformClockStatus platform_clock_intf_pll_set(uint32_t frequency_hz, uint32_t reference_hz);

typedef enum {
    PlatformM4SocClockUlpReference = 0,
    PlatformM4SocClockSocPll = 1,
} PlatformM4SocClockSource;
PlatformClockStatus platform_clock_m4_soc_select(PlatformM4SocClockSource source);

// Serial clocks of the two M4 UARTs (source 1: the SoC clock) and of the ULP UART (source 6).
typedef enum {
    PlatformClockUartFirst = 0,   // USART0
    PlatformClockUartSecond = 1,  // UART1
} PlatformClockUart;
void platform_clock_uart_select(PlatformClockUart uart, uint32_t source);
bool platform_clock_uart_switch_done(PlatformClockUart uart);
void platform_clock_uart_divider_clear(PlatformClockUart uart);
void platform_clock_ulp_uart_select(uint32_t source);

// The M4 clock controller, as passed to the QSPI clock set-up.
typedef struct PlatformClockController PlatformClockController;
PlatformClockController* platform_clock_controller(void);

typedef enum {
    PlatformQspiClockUlpReference = 0,
    PlatformQspiClockModemPll2 = 1,
    PlatformQspiClockIntfPll = 2,
    PlatformQspiClockSocPll = 3,
    PlatformQspiClockM4Soc = 4,
} PlatformQspiClockSource;

typedef enum {
    PlatformPllSoc = 0,
    PlatformPllIntf = 1,
    PlatformPllModem = 2,
} PlatformPll;
bool platform_clock_pll_is_present(PlatformPll pll);

void platform_qspi_clock_gate(PlatformClockController* controller);
void platform_qspi_clock_ungate(PlatformClockController* controller);
void platform_qspi_clock_select(PlatformClockController* controller,
                                PlatformQspiClockSource source);
bool platform_qspi_clock_switch_done(PlatformClockController* controller);
// 6-bit divider with the swallow and odd-divider bits.
void platform_qspi_clock_set_divider(PlatformClockController* controller, uint32_t divider,
                                     bool swallow, bool odd);
