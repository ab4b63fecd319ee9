#pragma once
// The uDMA controller: 32 channels, each driven by a descriptor in a table in memory that the
// controller is given the address of. Channels 24 to 27 are wired to the UARTs' DMA requests
// (24: USART0 receive, 25: USART0 transmit, 26: UART1 receive, 27: UART1 transmit).
#include <stdint.h>

#include "platform_registers/udma.h"

void platform_udma_set_control_base(PlatformUdmaDescriptorTable* table);
void platform_udma_enable_controller(void);
void platform_udma_channel_request_mask_clear(uint32_t channel);
void platform_udma_channel_alternate_clear(uint32_t channel);
void platform_udma_channel_enable(uint32_t channel);
void platform_udma_channel_disable(uint32_t channel);
// Lets the channel's peripheral request line drive it.
void platform_udma_channel_peripheral_request_enable(uint32_t channel);
// Starts the channel: memory channels run to the end, peripheral channels do their first item.
void platform_udma_channel_software_request(uint32_t channel);
// One bit per channel whose transfer completed; cleared per channel.
uint32_t platform_udma_done_status(void);
void platform_udma_done_clear(uint32_t channel);
