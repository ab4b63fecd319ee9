/*
 * Fills buffers from the hardware random generator, which kiro_hal_random_init clocks.
 */
#include "kiro_hal/kiro_hal_random.h"

#include <cstring>

#include "kiro/core/check.h"
#include "kiro_hal/kiro_hal_bus.h"
#include "kiro/core/log.h"
#include "platform/rng.h"

void kiro_hal_random_init() {
    kiro_hal_bus_enable(KiroHalBusHWRNG_PCLK);
    kiro_log_print_format(KiroLogLevelDebug, "RNG", "Initializing RNG");
}

void kiro_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    kiro_check(buf != nullptr);
    platform_rng_start();
    // Copies whole 4-byte words, then only the bytes still missing: len 6 takes 4 bytes, then 2
    // from a second read. len 0 starts and stops the generator without reading.
    for (uint32_t filled = 0; filled < len;) {
        const uint32_t word = platform_rng_read();
        const uint32_t take = len - filled < sizeof word ? len - filled : sizeof word;
        std::memcpy(buf + filled, &word, take);
        filled += take;
    }
    platform_rng_stop();
}
