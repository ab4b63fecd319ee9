#pragma once

// Base-38 as the QR payload uses it: each group of up to three bytes, read little-endian, becomes
// 5, 4 or 2 characters (for 3, 2 or 1 bytes), least significant digit first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "chip/core/chip_error.h"

namespace chip {

constexpr size_t Base38EncodedLength(size_t byteCount) {
    return byteCount / 3 * 5 + (byteCount % 3 == 2 ? 4 : byteCount % 3 == 1 ? 2 : 0);
}

// Writes Base38EncodedLength(in.size()) characters; no terminator.
CHIP_ERROR Base38Encode(std::span<const uint8_t> in, std::span<char> out);

// Decodes `in` into `out`, setting `decodedLength`. Errors: CHIP_ERROR_INVALID_STRING_LENGTH for a
// length no byte count encodes to, CHIP_ERROR_INVALID_INTEGER_VALUE for a character outside the
// alphabet or a group whose value does not fit its bytes, CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR Base38Decode(std::string_view in, std::span<uint8_t> out, size_t& decodedLength);

}  // namespace chip
