#pragma once
// The uDMA controller: 32 channels, each with a completion callback.
#include <cstdint>

typedef enum : uint8_t {
    KiroHalDmaChannelSrcUsart0 = 24,
    KiroHalDmaChannelDstUsart0 = 25,
    KiroHalDmaChannelSrcUart1 = 26,
    KiroHalDmaChannelDstUart1 = 27,
    KiroHalDmaChannelMax = 32,
} KiroHalDmaChannel;

typedef enum : uint8_t {
    KiroHalDmaTransferTypeStop = 0,
    KiroHalDmaTransferTypeSimple = 1,
    KiroHalDmaTransferTypeAuto = 2,
    KiroHalDmaTransferTypePingPong = 3,
    KiroHalDmaTransferTypeMemScatterGather = 4,
    KiroHalDmaTransferTypeMemAltScatterGather = 5,
    KiroHalDmaTransferTypePeriScatterGather = 6,
} KiroHalDmaTransferType;

typedef enum : uint8_t {
    KiroHalDmaDataWidth8 = 0,
    KiroHalDmaDataWidth16 = 1,
    KiroHalDmaDataWidth32 = 2,
} KiroHalDmaDataWidth;

typedef enum : uint8_t {
    KiroHalDmaAddressIncrement8 = 0,
    KiroHalDmaAddressIncrement16 = 1,
    KiroHalDmaAddressIncrement32 = 2,
    KiroHalDmaAddressIncrementNone = 3,
} KiroHalDmaAddressIncrement;

// Addresses are 32-bit on the chip; here they are host addresses.
typedef struct {
    uintptr_t src_address;
    uintptr_t dst_address;
    uint32_t count;  // items, 1 to 1024
    KiroHalDmaTransferType type;
    KiroHalDmaDataWidth src_width;
    KiroHalDmaAddressIncrement src_increment;
    KiroHalDmaDataWidth dst_width;
    KiroHalDmaAddressIncrement dst_increment;
} KiroHalDmaTransfer;

// Called from the uDMA interrupt when the channel's transfer is done.
typedef void (*KiroHalDmaCallback)(void* context);

// Early start: clock, zeroed descriptor table, no callbacks, controller on, its interrupt at
// priority 10.
void kiro_hal_dma_init();
void kiro_hal_dma_set_callback(uint32_t channel, KiroHalDmaCallback callback, void* context);
// Programs the channel's primary descriptor and starts it.
void kiro_hal_dma_init_channel(uint32_t channel, const KiroHalDmaTransfer* transfer);
// Stops the channel.
void kiro_hal_dma_deinit_channel(uint32_t channel);
