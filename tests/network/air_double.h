#pragma once
// A scripted NWP for the data path's tests: the SDK's raw-frame calls of platform/sl_wifi.h and
// sl_si91x_host.h, with "the air" as a record of transmitted frames. Frames from the air enter
// through the firmware's receive hook, as the SDK's receive thread would call it. Firmware
// threads use it, so it keeps to fixed arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sl_si91x_host.h"

namespace air_double {

constexpr size_t kMaxFrameSize = 2100;

struct AirFrame {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

void reset();
// Frames the firmware handed to the radio, in order.
std::vector<AirFrame> transmitted();
size_t transmitted_count();
// Copies transmitted frame `index` into `out` (at least kMaxFrameSize bytes); returns its size.
size_t copy_transmitted(size_t index, uint8_t* out);

// Hands `frame` to the firmware's receive hook in a packet whose descriptor claims
// `claimed_length` bytes and whose buffer holds `size` frame bytes, zero-padded to at least 60.
void receive(const uint8_t* frame, size_t size, uint16_t claimed_length);
inline void receive(const uint8_t* frame, size_t size) {
    receive(frame, size, static_cast<uint16_t>(size));
}

}  // namespace air_double
