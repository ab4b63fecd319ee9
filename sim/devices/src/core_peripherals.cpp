/*
 * Holds the one CorePeripherals record; reset value-initialises it, zeroing every field.
 */
#include "sim/devices/core_peripherals.h"

namespace simdev {
namespace {

constinit CorePeripherals state;

}  // namespace

CorePeripherals& core_peripherals() {
    return state;
}

void core_peripherals_reset() {
    state = CorePeripherals{};
}

}  // namespace simdev
