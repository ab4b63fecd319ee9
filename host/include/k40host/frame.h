#pragma once
// The intercom frame as the host sees it: 1024 bytes on the wire in both directions.
//
//   offset 0     channel     (0 to 15)
//   offset 1     data_size   (little-endian, 0 to 1019)
//   offset 3     data        (1019 bytes; past data_size: filler, not checked)
//   offset 1022  check       (little-endian CRC-16 over bytes 0 .. data_size + 2)
//
// CRC-16: polynomial 0x0007, initial value 0, MSB first, no reflection, no final XOR.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace k40host {

inline constexpr size_t kFrameSize = 1024;
inline constexpr size_t kFrameDataMax = 1019;
inline constexpr size_t kFrameHeaderSize = 3;
inline constexpr size_t kFrameCheckOffset = 1022;
inline constexpr uint8_t kChannelCount = 16;

using FrameBytes = std::array<uint8_t, kFrameSize>;

uint16_t frame_crc16(std::span<const uint8_t> bytes);

// A valid frame; a payload over kFrameDataMax bytes throws std::length_error. The filler is zero.
FrameBytes frame_build(uint8_t channel, std::span<const uint8_t> payload);

// A frame's fields, read without trusting any of them.
struct FrameView {
    uint8_t channel;
    uint16_t data_size;                // as sent, possibly over kFrameDataMax
    uint16_t check;                    // as sent
    bool valid;                        // data_size <= 1019, check matches and channel < 16
    std::span<const uint8_t> payload;  // empty unless valid
};

FrameView frame_parse(std::span<const uint8_t, kFrameSize> frame);

}  // namespace k40host
