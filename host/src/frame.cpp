/*
 * Builds and checks the fixed-size frames of the link. A frame holds a channel byte, a 16-bit
 * little-endian payload size, the payload, and a 16-bit check over header and payload stored at a
 * fixed offset; unused bytes are zero.
 */
#include "k40host/frame.h"

#include <algorithm>
#include <stdexcept>

namespace k40host {

// Starts at 0 and uses no table; for the single byte 01, a is 1 and crc becomes 1^2^4 = 7.
uint16_t frame_crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (const uint8_t byte : bytes) {
        const uint16_t a = byte ^ (crc >> 8);
        crc = static_cast<uint16_t>((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

FrameBytes frame_build(uint8_t channel, std::span<const uint8_t> payload) {
    if (payload.size() > kFrameDataMax) {
        throw std::length_error("a frame carries at most 1019 payload bytes");
    }
    FrameBytes frame{};
    const size_t size = payload.size();
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(size & 0xFF);
    frame[2] = static_cast<uint8_t>(size >> 8);
    std::copy_n(payload.begin(), size, frame.begin() + kFrameHeaderSize);
    const uint16_t check = frame_crc16(std::span(frame).first(kFrameHeaderSize + size));
    frame[kFrameCheckOffset] = static_cast<uint8_t>(check & 0xFF);
    frame[kFrameCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
    return frame;
}

FrameView frame_parse(std::span<const uint8_t, kFrameSize> frame) {
    FrameView view{};
    view.channel = frame[0];
    view.data_size = static_cast<uint16_t>(frame[1] | frame[2] << 8);
    view.check =
        static_cast<uint16_t>(frame[kFrameCheckOffset] | frame[kFrameCheckOffset + 1] << 8);
    // An impossible size returns the zeroed view, so valid stays false and payload stays empty; a
    // channel at or above kChannelCount also fails.
    if (view.data_size > kFrameDataMax) {
        return view;
    }
    const auto checked = frame.first(kFrameHeaderSize + view.data_size);
    view.valid = view.channel < kChannelCount && frame_crc16(checked) == view.check;
    if (view.valid) {
        view.payload = frame.subspan(kFrameHeaderSize, view.data_size);
    }
    return view;
}

}  // namespace k40host
