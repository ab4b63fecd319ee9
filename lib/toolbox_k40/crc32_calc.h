#pragma once
// The common reflected CRC-32 (polynomial 0xEDB88320).
#include <cstddef>
#include <cstdint>

// `crc` is the result of a previous call, 0 to start, so a buffer may be fed in pieces.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
