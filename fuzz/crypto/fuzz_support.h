#pragma once
// What the key storage and the command's parser need below them, for fuzzing without the
// simulated chip: the common flash as a plain buffer with NOR programming, an NWP that wraps by
// XOR and answers the random generator at once, a log that drops its lines, and fatal checks
// that abort (a finding).
#include <cstddef>
#include <cstdint>

namespace cryptofuzz {

constexpr uint32_t kCommonFlashSize = 0x5000;
// The common flash: filled from `input` (the rest erased).
void flash_load(const uint8_t* input, size_t size);

}  // namespace cryptofuzz
