#pragma once
// The uDMA controller: 32 channels, each driven by a descriptor in a table in memory that the
// controller is given the address of. Channels 24 to 27 are wired to the UARTs' DMA requests
// (24: USART0 receive, 25: USART0 transmit, 26: UART1 receive, 27: UART1 transmit).
// Register layout, shared by the peripheral library and the device model.
#include <stdint.h>

enum : uint32_t { PlatformUdmaChannelCount = 32 };

// One channel descriptor. The chip's words are 32-bit; end pointers are host addresses here, so
// the table is 2 x 32 descriptors of this size.
typedef struct {
    uintptr_t src_end;  // address of the last source item
    uintptr_t dst_end;  // address of the last destination item
    uint32_t control;   // PLATFORM_UDMA_CONTROL_* fields
    uint32_t unused;
} PlatformUdmaDescriptor;

// Primary descriptors first, then the alternate ones.
typedef struct {
    PlatformUdmaDescriptor primary[PlatformUdmaChannelCount];
    PlatformUdmaDescriptor alternate[PlatformUdmaChannelCount];
} PlatformUdmaDescriptorTable;

// Control word.
#define PLATFORM_UDMA_CONTROL_CYCLE_POS 0u  // 3 bits: transfer type
#define PLATFORM_UDMA_CONTROL_CYCLE_MASK 0x7u
#define PLATFORM_UDMA_CONTROL_N_MINUS_1_POS 4u  // 10 bits: items - 1
#define PLATFORM_UDMA_CONTROL_N_MINUS_1_MASK 0x3FFu
#define PLATFORM_UDMA_CONTROL_R_POWER_POS 14u   // 4 bits: items per arbitration
#define PLATFORM_UDMA_CONTROL_SRC_SIZE_POS 24u  // 2 bits: 0 byte, 1 half-word, 2 word
#define PLATFORM_UDMA_CONTROL_SRC_INC_POS 26u   // 2 bits: 0/1/2 as the size, 3 none
#define PLATFORM_UDMA_CONTROL_DST_SIZE_POS 28u
#define PLATFORM_UDMA_CONTROL_DST_INC_POS 30u
#define PLATFORM_UDMA_INCREMENT_NONE 3u
