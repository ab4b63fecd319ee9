// Small value types shared by every part of the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace chip {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;
using CharSpan = std::span<const char>;
using MutableCharSpan = std::span<char>;

using NodeId = uint64_t;
using GroupId = uint16_t;
using FabricIndex = uint8_t;
using VendorId = uint16_t;

constexpr NodeId kUndefinedNodeId = 0;
constexpr FabricIndex kUndefinedFabricIndex = 0;

}  // namespace chip
