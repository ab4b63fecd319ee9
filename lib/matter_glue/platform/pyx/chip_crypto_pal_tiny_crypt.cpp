/*
 * Feeds the chip's true random generator to the stack's DRBG as its entropy callback; lengths over
 * 32 bits are refused because the fill call takes a uint32_t count.
 */
#include "chip_crypto_pal_tiny_crypt.h"

#include <limits>

#include "chip/crypto/random.h"
#include "kiro_hal/kiro_hal_random.h"

namespace chip::Crypto::PYX {

int HardwareEntropySource(void*, uint8_t* out, size_t length) {
    if (out == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max()) {
        return -1;
    }
    kiro_hal_random_fill_buf(out, static_cast<uint32_t>(length));
    return 0;
}

CHIP_ERROR InitHardwareEntropy() {
    return DRBG_Init(HardwareEntropySource, nullptr);
}

}  // namespace chip::Crypto::PYX
