/*
 * Deterministic xorshift64* generator that restarts from the fixed seed on reset and yields 0
 * while it is not running.
 */
#include "sim/devices/rng.h"

namespace simdev {
namespace {

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15u;

struct Rng {
    uint64_t state = kSeed;
    bool running = false;
};
constinit Rng rng;

}  // namespace

void rng_reset() {
    rng = Rng{};
}

void rng_set_running(bool running) {
    rng.running = running;
}

uint32_t rng_next() {
    if (!rng.running) {
        return 0;
    }
    // xorshift64*
    rng.state ^= rng.state >> 12;
    rng.state ^= rng.state << 25;
    rng.state ^= rng.state >> 27;
    // Only the high 32 bits of the multiplied state are returned.
    return static_cast<uint32_t>((rng.state * 0x2545F4914F6CDD1Du) >> 32);
}

}  // namespace simdev
