// Where the stack draws random values from (initial message counters, exchange ids, MRP jitter,
// session ids). The firmware passes its DRBG (chip::Crypto::DRBG_get_bytes behind this
// interface); tests and fuzzers pass a seeded generator so runs repeat.
#pragma once

#include <cstdint>

#include "chip/core/chip_error.h"
#include "chip/core/types.h"

namespace chip {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual CHIP_ERROR Fill(MutableByteSpan out) = 0;

    // A uniformly random value; 0 when the source fails (callers that cannot accept that check
    // Fill themselves).
    uint32_t NextUInt32() {
        uint8_t bytes[4] = {};
        if (!Fill(MutableByteSpan(bytes)).IsSuccess()) {
            return 0;
        }
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
};

// Deterministic generator (SplitMix64) for tests and fuzzing. Never for keys.
class SeededRandomSource : public RandomSource {
public:
    explicit SeededRandomSource(uint64_t seed) : state_(seed) {}
    CHIP_ERROR Fill(MutableByteSpan out) override {
        for (uint8_t& byte : out) {
            state_ += 0x9E3779B97F4A7C15ull;
            uint64_t z = state_;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            byte = static_cast<uint8_t>(z ^ (z >> 31));
        }
        return CHIP_NO_ERROR;
    }

private:
    uint64_t state_;
};

}  // namespace chip
