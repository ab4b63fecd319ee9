#pragma once
// What this side acts on among the channel-5 frames from the host.
#include <cstddef>
#include <cstdint>

// A header, `data_size` matching the rest, shorter than 500 bytes in all, a known source and
// type; system frames with a command the host may send (1 to 7 but SetStatus); service frames
// for services 0 to 4 that are an Init or Update request or an Update response.
bool ble_frame_is_acceptable(const uint8_t* data, size_t size);
