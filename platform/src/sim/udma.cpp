/*
 * Maps the micro-DMA controller calls onto the simulated uDMA device, with a register access point
 * before each one. Writes only yield, so the simulated world can run. The done-status read also
 * spends simulated time. Every channel number is taken modulo PlatformUdmaChannelCount before it
 * reaches the device.
 */
#include "platform/udma.h"

#include "register_access.h"
#include "sim/devices/udma.h"

using platform::register_read;
using platform::register_write;

void platform_udma_set_control_base(PlatformUdmaDescriptorTable* table) {
    register_write();
    simdev::udma_set_control_base(table);
}

void platform_udma_enable_controller(void) {
    register_write();
    simdev::udma_enable_controller();
}

void platform_udma_channel_request_mask_clear(uint32_t channel) {
    register_write();
    simdev::udma_channel_request_mask_clear(channel % PlatformUdmaChannelCount);
}

void platform_udma_channel_alternate_clear(uint32_t channel) {
    register_write();
    simdev::udma_channel_alternate_clear(channel % PlatformUdmaChannelCount);
}

void platform_udma_channel_enable(uint32_t channel) {
    register_write();
    simdev::udma_channel_enable(channel % PlatformUdmaChannelCount, true);
}

// This uses the same device call as enable, with the flag set to false.
void platform_udma_channel_disable(uint32_t channel) {
    register_write();
    simdev::udma_channel_enable(channel % PlatformUdmaChannelCount, false);
}

void platform_udma_channel_peripheral_request_enable(uint32_t channel) {
    register_write();
    simdev::udma_channel_peripheral_request_enable(channel % PlatformUdmaChannelCount);
}

void platform_udma_channel_software_request(uint32_t channel) {
    register_write();
    simdev::udma_channel_software_request(channel % PlatformUdmaChannelCount);
}

// A loop that polls for finished channels depends on the time this read costs. Without it, a
// virtual clock would not move between polls.
uint32_t platform_udma_done_status(void) {
    register_read();
    return simdev::udma_done_status();
}

void platform_udma_done_clear(uint32_t channel) {
    register_write();
    simdev::udma_done_clear(channel % PlatformUdmaChannelCount);
}
