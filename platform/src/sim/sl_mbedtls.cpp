#include "platform/sl_mbedtls.h"

namespace {

bool initialized;

}  // namespace

// The stand-in runs the host's Mbed TLS, whose allocations already follow the caller (firmware
// context allocates from the firmware heap) and which keeps its own entropy sources; the chip's
// glue would bind the hardware accelerators here.
void sl_mbedtls_init(void) {
    initialized = true;
}

bool sl_mbedtls_is_initialized(void) {
    return initialized;
}
