/*
 * Runs the uDMA controller from one descriptor table, which kiro_hal_dma_init hands to the
 * hardware, so init must come before any channel call. kiro_hal_dma_init_channel fills a channel's
 * primary descriptor from a KiroHalDmaTransfer and starts the channel. Completion arrives on
 * interrupt 33, whose handler calls the callback stored for each finished channel.
 */
#include "kiro_hal/kiro_hal_dma.h"

#include <cstring>

#include "kiro/core/check.h"
#include "kiro/core/critical.h"
#include "kiro_hal/kiro_hal_bus.h"
#include "platform/cortex.h"
#include "platform/udma.h"

namespace {

constexpr PlatformIrqn kUdma0Irqn = 33;
constexpr uint32_t kUdma0Priority = 10;

struct DmaCallback {
    KiroHalDmaCallback callback;
    void* context;
};

// The controller reads its descriptors from here.
alignas(1024) PlatformUdmaDescriptorTable descriptor_table;
// One callback and context per channel, indexed by channel number; with a null callback the
// handler only clears the channel's done bit.
DmaCallback callbacks[KiroHalDmaChannelMax];

void check_channel(uint32_t channel) {
    kiro_check(channel < KiroHalDmaChannelMax);
}

// End address of the last item: start + (count - 1) items, none when the address is fixed.
uintptr_t end_address(uintptr_t start, uint32_t count, KiroHalDmaAddressIncrement increment) {
    if (increment == KiroHalDmaAddressIncrementNone) {
        return start;
    }
    // The shift turns the increment code into a byte step (8-bit 0, 16-bit 1, 32-bit 2). Example:
    // start 0x1000, count 4 and 32-bit steps give 0x1000 + (3 << 2) = 0x100C.
    return start + (static_cast<uintptr_t>(count - 1) << increment);
}

// The count field holds count - 1, so a count of 1024 is stored as 1023, and the transfer type
// goes into the cycle field.
uint32_t control_word(const KiroHalDmaTransfer& transfer) {
    return (static_cast<uint32_t>(transfer.dst_increment) << PLATFORM_UDMA_CONTROL_DST_INC_POS) |
           (static_cast<uint32_t>(transfer.dst_width) << PLATFORM_UDMA_CONTROL_DST_SIZE_POS) |
           (static_cast<uint32_t>(transfer.src_increment) << PLATFORM_UDMA_CONTROL_SRC_INC_POS) |
           (static_cast<uint32_t>(transfer.src_width) << PLATFORM_UDMA_CONTROL_SRC_SIZE_POS) |
           ((transfer.count - 1) << PLATFORM_UDMA_CONTROL_N_MINUS_1_POS) |
           (static_cast<uint32_t>(transfer.type) << PLATFORM_UDMA_CONTROL_CYCLE_POS);
}

}  // namespace

void kiro_hal_dma_init() {
    kiro_hal_bus_enable(KiroHalBusUDMA_HCLK);
    std::memset(&descriptor_table, 0, sizeof descriptor_table);
    for (DmaCallback& callback : callbacks)
        callback = {};
    platform_udma_set_control_base(&descriptor_table);
    platform_udma_enable_controller();
    platform_nvic_set_priority(kUdma0Irqn, kUdma0Priority);
    platform_nvic_enable_irq(kUdma0Irqn);
}

void kiro_hal_dma_set_callback(uint32_t channel, KiroHalDmaCallback callback, void* context) {
    check_channel(channel);
    const __KiroCriticalInfo critical = __kiro_critical_enter();
    // Written as a pair under the critical section so the interrupt handler never calls a new
    // callback with the old context.
    callbacks[channel] = {callback, context};
    __kiro_critical_exit(critical);
}

void kiro_hal_dma_init_channel(uint32_t channel, const KiroHalDmaTransfer* transfer) {
    check_channel(channel);
    kiro_check(transfer != nullptr);
    kiro_check(transfer->count >= 1 && transfer->count <= PLATFORM_UDMA_CONTROL_N_MINUS_1_MASK + 1);
    PlatformUdmaDescriptor& descriptor = descriptor_table.primary[channel];
    descriptor.src_end =
        end_address(transfer->src_address, transfer->count, transfer->src_increment);
    descriptor.dst_end =
        end_address(transfer->dst_address, transfer->count, transfer->dst_increment);
    descriptor.control = control_word(*transfer);
    // The descriptor must be in memory before the channel is enabled, because the controller reads
    // it from the table once started.
    platform_memory_barrier();
    platform_udma_channel_request_mask_clear(channel);
    // Clearing the alternate selection makes the controller use the primary descriptor just
    // written.
    platform_udma_channel_alternate_clear(channel);
    platform_udma_channel_enable(channel);
    platform_udma_channel_peripheral_request_enable(channel);
    platform_udma_channel_software_request(channel);
}

void kiro_hal_dma_deinit_channel(uint32_t channel) {
    check_channel(channel);
    const __KiroCriticalInfo critical = __kiro_critical_enter();
    platform_udma_channel_disable(channel);
    platform_udma_done_clear(channel);
    // Clearing the cycle field leaves the descriptor's type at KiroHalDmaTransferTypeStop, which
    // is 0.
    descriptor_table.primary[channel].control &= ~PLATFORM_UDMA_CONTROL_CYCLE_MASK;
    __kiro_critical_exit(critical);
}

extern "C" {

void IRQ033_Handler() {
    // Done status is read once, and each channel's callback runs before its done bit is cleared.
    const uint32_t done = platform_udma_done_status();
    for (uint32_t channel = 0; channel < KiroHalDmaChannelMax; ++channel) {
        if ((done & (1u << channel)) == 0) {
            continue;
        }
        if (callbacks[channel].callback != nullptr) {
            callbacks[channel].callback(callbacks[channel].context);
        }
        platform_udma_done_clear(channel);
    }
}

// uDMA1 and the general-purpose DMA are not used by this firmware.
void IRQ010_Handler() {
    kiro_check(false);
}
void IRQ031_Handler() {
    kiro_check(false);
}

}  // extern "C"
