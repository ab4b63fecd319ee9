#pragma once
// The SDK's host side of the data path: received frames in packet buffers, and the receive
// hook the firmware defines.
#include <stdint.h>

#include "platform/sl_status.h"

// Interfaces of the Wi-Fi driver (bit set).
typedef enum : uint32_t {
    SL_WIFI_CLIENT_INTERFACE = 1u << 0,
    SL_WIFI_AP_INTERFACE = 1u << 1,
    SL_WIFI_2_4GHZ_INTERFACE = 1u << 2,
    SL_WIFI_5GHZ_INTERFACE = 1u << 3,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
    SL_WIFI_AP_2_4GHZ_INTERFACE = SL_WIFI_AP_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

// A received packet: this 16-byte descriptor, directly followed by the Ethernet frame.
typedef struct {
    uint16_t length;  // frame bytes that follow the descriptor
    uint16_t command;
    uint8_t unused[12];
} sl_wifi_system_packet_t;

static_assert(sizeof(sl_wifi_system_packet_t) == 16, "the descriptor is 16 bytes");

// A packet buffer of the SDK; its data begins with an sl_wifi_system_packet_t.
typedef struct sl_wifi_buffer sl_wifi_buffer_t;

// The start of `buffer`'s data plus `offset`; the bytes from there to the end go to
// *data_length when it is not null.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset,
                                    uint16_t* data_length);

// Defined by the firmware: called on the SDK's receive thread for each data frame received.
// The packet holds at least 60 frame bytes (a shorter frame is followed by zeros).
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                             sl_wifi_buffer_t* buffer);
