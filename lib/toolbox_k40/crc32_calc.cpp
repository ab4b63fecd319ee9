/*
 * Computes the reflected CRC-32 four bits per step from a 16-entry table built at compile time, so
 * a running value can be carried over calls on consecutive pieces of one buffer.
 */
#include "toolbox_k40/crc32_calc.h"

#include <array>

#include "kiro/core/check.h"

namespace {

// A nibble at a time: 64 bytes of table instead of 1 KiB.
constexpr std::array<uint32_t, 16> kNibbleTable = [] {
    std::array<uint32_t, 16> table{};
    for (uint32_t nibble = 0; nibble < table.size(); ++nibble) {
        uint32_t crc = nibble;
        for (int bit = 0; bit < 4; ++bit) {
            // Shifting right and XORing the reflected polynomial when a 1 falls out divides by the
            // polynomial one bit at a time.
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
        table[nibble] = crc;
    }
    return table;
}();

uint32_t fold_nibble(uint32_t crc, uint32_t nibble) {
    return kNibbleTable[(crc ^ nibble) & 0x0FU] ^ (crc >> 4);
}

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    kiro_check(buffer != nullptr || size == 0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry and on exit makes 0 the start value and lets one call's result feed the
    // next.
    uint32_t working = ~crc;
    for (size_t i = 0; i < size; ++i) {
        working = fold_nibble(working, bytes[i]);
        // The low nibble goes first because a reflected CRC takes each byte from its least
        // significant bit.
        working = fold_nibble(working, static_cast<uint32_t>(bytes[i] >> 4));
    }
    return ~working;
}
