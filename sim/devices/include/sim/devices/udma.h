#pragma once
// The uDMA controller model: descriptors read from the table in memory the firmware gave it,
// one item per peripheral request on channels 24 to 27 (the UARTs), whole transfers on a
// software request elsewhere. A finished channel sets its done bit and raises uDMA0 (33).
#include <cstdint>

namespace simdev {

void udma_reset();
void udma_set_control_base(void* table);
void udma_enable_controller();
void udma_channel_enable(uint32_t channel, bool enabled);
void udma_channel_request_mask_clear(uint32_t channel);
void udma_channel_alternate_clear(uint32_t channel);
void udma_channel_peripheral_request_enable(uint32_t channel);
void udma_channel_software_request(uint32_t channel);
uint32_t udma_done_status();
void udma_done_clear(uint32_t channel);
// Moves items while requests are active; device models call it when their requests change.
void udma_service();

}  // namespace simdev
